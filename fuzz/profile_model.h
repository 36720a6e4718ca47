#pragma once
// An independent model of how a profile reads: the file's characters (a UTF-8 byte-order mark
// skipped, UTF-16 after its mark as UTF-8, anything else byte for byte), its first three lines as
// text mode reads them, and their numbers by the runtime's own conversions (std::stof,
// std::stoi). Shared by the fuzzers that check the reader and the loader against it.
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace profile_model {

// Lines longer than this are refused by the reader; the model then only asks for a failure of
// the right form.
inline constexpr std::size_t maxLineLength = std::size_t{64} << 10;

enum class Failure { none, invalidStof, stofRange, invalidStoi, stoiRange };

inline void putUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
        return;
    }
    int continuation = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
    static constexpr unsigned lead[] = {0, 0xC0, 0xE0, 0xF0};
    out += static_cast<char>(lead[continuation] | (c >> (6 * continuation)));
    while (continuation-- > 0) out += static_cast<char>(0x80 | ((c >> (6 * continuation)) & 0x3F));
}

// The file's characters: UTF-16 code units after the mark, pairs of surrogates joined, any other
// surrogate U+FFFD, a last odd byte dropped.
inline std::string charactersOf(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
    const bool little = bytes.substr(0, 2) == "\xFF\xFE";
    if (!little && bytes.substr(0, 2) != "\xFE\xFF") return std::string(bytes);
    std::vector<std::uint32_t> units;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<std::uint8_t>(bytes[i]);
        const auto b = static_cast<std::uint8_t>(bytes[i + 1]);
        units.push_back(little ? (b << 8 | a) : (a << 8 | b));
    }
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint32_t u = units[i];
        const bool high = u >= 0xD800 && u < 0xDC00;
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            putUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00));
        } else {
            putUtf8(out, u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
        }
    }
    return out;
}

// The first three lines as text mode reads them, following the rules of a shared line buffer:
// a read at the end of the file gives the empty line once, and every read after that gives the
// previous line again.
inline std::vector<std::string> firstThreeLines(std::string_view bytes) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t position = 0;
    bool ended = false;
    for (int i = 0; i < 3; ++i) {
        if (!ended) {
            line.clear();
            if (position == bytes.size()) ended = true;
            while (!ended) {
                const char c = bytes[position++];
                if (c == '\n') break;
                if (c == '\r' && position < bytes.size() && bytes[position] == '\n') {
                    ++position;
                    break;
                }
                line += c;
                if (position == bytes.size()) ended = true;
            }
        }
        lines.push_back(line);
    }
    return lines;
}

inline bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct Numbers {
    Failure failure = Failure::none;
    std::array<float, 12> values{};
};

inline Numbers twelveByStof(const std::string& line) {
    Numbers result;
    std::size_t position = 0;
    for (float& value : result.values) {
        while (position < line.size() && isSpace(line[position])) ++position;
        const std::size_t start = position;
        while (position < line.size() && !isSpace(line[position])) ++position;
        const std::string token = line.substr(start, position - start);
        try {
            value = std::stof(token);
        } catch (const std::invalid_argument&) {
            result.failure = Failure::invalidStof;
            return result;
        } catch (const std::out_of_range&) {
            result.failure = Failure::stofRange;
            return result;
        }
    }
    return result;
}

struct Integer {
    Failure failure = Failure::none;
    int value = 0;
};

inline Integer integerByStoi(const std::string& line) {
    try {
        return {Failure::none, std::stoi(line)};
    } catch (const std::invalid_argument&) {
        return {Failure::invalidStoi, 0};
    } catch (const std::out_of_range&) {
        return {Failure::stoiRange, 0};
    }
}

inline bool anyTooLong(const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        if (line.size() > maxLineLength) return true;
    return false;
}

// Hearing levels of one processor, band 0 (62.5 Hz) to band 8 (16 kHz).
using Levels = std::array<double, 9>;

// The levels the loader sets the five processors up from, or none when it must refuse the
// profile: a read failure, a line over the bound, or a level that is not finite or lies above
// 200 dB HL. ageLevels(age) gives the levels of an age.
template <class AgeLevels>
std::optional<std::array<Levels, 5>> expectedLevels(std::string_view bytes, AgeLevels ageLevels) {
    const std::vector<std::string> lines = firstThreeLines(charactersOf(bytes));
    if (anyTooLong(lines)) return std::nullopt;
    std::array<Levels, 5> levels{};
    if (lines[0] == "AUDIOGRAM") {
        const Numbers line2 = twelveByStof(lines[1]);
        if (line2.failure != Failure::none || twelveByStof(lines[2]).failure != Failure::none)
            return std::nullopt;
        // Values 1 to 5 are the left channel at 250 Hz to 4 kHz (bands 2 to 6), 7 to 11 the right.
        for (int k = 0; k < 5; ++k) {
            levels[0][2 + k] = static_cast<double>(line2.values[k]);
            levels[1][2 + k] = static_cast<double>(line2.values[6 + k]);
        }
        for (int p = 0; p < 2; ++p)
            for (double level : levels[p])
                if (!std::isfinite(level) || level > 200.0) return std::nullopt;
        for (int p = 2; p < 5; ++p) levels[p] = ageLevels(18.0);
        return levels;
    }
    const Integer age = integerByStoi(lines[1]);
    if (age.failure != Failure::none || integerByStoi(lines[2]).failure != Failure::none)
        return std::nullopt;
    for (Levels& processor : levels) processor = ageLevels(static_cast<double>(age.value));
    return levels;
}

}  // namespace profile_model
