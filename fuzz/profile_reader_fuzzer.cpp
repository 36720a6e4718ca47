// The profile reader on arbitrary bytes, both forms. Every read either answers or fails with one
// of its four failures, and the answer is the one the runtime's own conversions (std::stof,
// std::stoi) give for the lines as text mode reads them from the file's characters (a UTF-8
// byte-order mark skipped, UTF-16 after its mark as UTF-8, anything else byte for byte); anything
// else aborts.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_folder.h"
#include "profile/profile_reader.h"

namespace {

// Lines longer than this are refused by the reader; the model then only asks for a failure of
// the right form.
constexpr std::size_t maxLineLength = std::size_t{64} << 10;

enum class Failure { none, invalidStof, stofRange, invalidStoi, stoiRange };

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "profile reader fuzzer: %s\n", what);
    std::abort();
}

// Which of the four failures the exception is; any other exception or message aborts.
Failure classify(const std::exception& e, bool outOfRange) {
    const std::string_view message = e.what();
    if (outOfRange && message == "stof argument out of range") return Failure::stofRange;
    if (outOfRange && message == "stoi argument out of range") return Failure::stoiRange;
    if (!outOfRange && message == "invalid stof argument") return Failure::invalidStof;
    if (!outOfRange && message == "invalid stoi argument") return Failure::invalidStoi;
    fail("a failure with a message outside the four");
}

template <typename Read>
Failure failureOf(Read read) {
    try {
        read();
        return Failure::none;
    } catch (const std::out_of_range& e) {
        return classify(e, true);
    } catch (const std::invalid_argument& e) {
        return classify(e, false);
    } catch (...) {
        fail("an exception other than the four failures");
    }
}

void putUtf8(std::string& out, std::uint32_t c) {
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
std::string charactersOf(std::string_view bytes) {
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
std::vector<std::string> firstThreeLines(std::string_view bytes) {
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

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct Numbers {
    Failure failure = Failure::none;
    std::array<float, 12> values{};
};

Numbers twelveByStof(const std::string& line) {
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

Integer integerByStoi(const std::string& line) {
    try {
        return {Failure::none, std::stoi(line)};
    } catch (const std::invalid_argument&) {
        return {Failure::invalidStoi, 0};
    } catch (const std::out_of_range&) {
        return {Failure::stoiRange, 0};
    }
}

bool sameFloat(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool anyTooLong(const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        if (line.size() > maxLineLength) return true;
    return false;
}

void checkAudiogram(const std::string& path, const std::vector<std::string>& lines) {
    AudiogramLines read{};
    const Failure failure = failureOf([&] { read = readAudiogram(path); });
    if (failure == Failure::invalidStoi || failure == Failure::stoiRange)
        fail("the audiogram reader failed with an integer failure");
    if (anyTooLong(lines)) {
        if (failure == Failure::none) fail("an over-long line was accepted");
        return;
    }
    Numbers expected = twelveByStof(lines[1]);
    std::array<float, 12> line2 = expected.values;
    if (expected.failure == Failure::none) {
        expected = twelveByStof(lines[2]);
    }
    if (failure != expected.failure) fail("audiogram: the failure differs from std::stof's");
    if (failure != Failure::none) return;
    for (std::size_t i = 0; i < 12; ++i) {
        if (!sameFloat(read.line2[i], line2[i])) fail("audiogram: a line 2 value differs");
        if (!sameFloat(read.line3[i], expected.values[i]))
            fail("audiogram: a line 3 value differs");
    }
}

void checkAge(const std::string& path, const std::vector<std::string>& lines) {
    AgeLines read{};
    const Failure failure = failureOf([&] { read = readAgeProfile(path); });
    if (failure == Failure::invalidStof || failure == Failure::stofRange)
        fail("the age reader failed with a float failure");
    if (anyTooLong(lines)) {
        if (failure == Failure::none) fail("an over-long line was accepted");
        return;
    }
    const Integer age = integerByStoi(lines[1]);
    const Integer line3 = age.failure == Failure::none ? integerByStoi(lines[2]) : Integer{};
    const Failure expected = age.failure != Failure::none ? age.failure : line3.failure;
    if (failure != expected) fail("age: the failure differs from std::stoi's");
    if (failure == Failure::none && (read.age != age.value || read.line3 != line3.value))
        fail("age: a value differs from std::stoi's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const FuzzFolder folder("reader");
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    folder.writeProfile(bytes);
    const std::string path = folder.profile();
    const std::vector<std::string> lines = firstThreeLines(charactersOf(bytes));

    bool isAudiogram = false;
    if (failureOf([&] { isAudiogram = isAudiogramProfile(path); }) != Failure::none)
        fail("the form test failed");
    if (isAudiogram != (lines[0] == "AUDIOGRAM")) fail("the form test answered wrongly");

    // Both readers on every file: the loader asks for one, but a writer may change the file
    // between the form test and the read.
    checkAudiogram(path, lines);
    checkAge(path, lines);

    // The line parser on its own, with the line as it stands in the input.
    const std::string line(bytes.substr(0, bytes.find('\n')));
    std::array<float, 12> parsed{};
    const Failure failure = failureOf([&] { parsed = parseTwelveNumbers(line); });
    const Numbers expected = twelveByStof(line);
    if (failure != expected.failure)
        fail("parseTwelveNumbers: the failure differs from std::stof's");
    for (std::size_t i = 0; failure == Failure::none && i < 12; ++i)
        if (!sameFloat(parsed[i], expected.values[i])) fail("parseTwelveNumbers: a value differs");
    return 0;
}
