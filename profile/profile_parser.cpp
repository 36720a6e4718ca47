#include "profile/profile_parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace {

constexpr char invalidStof[] = "invalid stof argument";
constexpr char stofOutOfRange[] = "stof argument out of range";
constexpr char invalidStoi[] = "invalid stoi argument";
constexpr char stoiOutOfRange[] = "stoi argument out of range";

constexpr std::string_view audiogramMarker = "AUDIOGRAM";

// A profile line is a dozen numbers, far shorter than this. A longer line is not read to its end:
// the reload runs under the processing lock, and reading a huge or endless line there would hold
// up the stream (and the memory of the process we run in). Only lines 1 to 3 are ever read, so
// this also bounds the bytes one operation reads.
constexpr std::size_t maxLineLength = std::size_t{64} << 10;

// The three lines of the longest read, as readProfileText takes them in bytes.
static_assert(maxProfileBytes == 2 + 2 * 3 * (maxLineLength + 2));

// One more than "AUDIOGRAM" tells a longer line from the marker without reading it further.
constexpr std::size_t markerKeptLength = audiogramMarker.size() + 1;
static_assert(profileMarkerBytes == 2 + 2 * (markerKeptLength + 2));

[[noreturn]] void failInvalid(const char* message, int line, int value) {
    throw InvalidProfileArgument({ProfileFailure::Kind::invalidArgument, line, value, message});
}

[[noreturn]] void failOutOfRange(const char* message, int line, int value) {
    throw ProfileArgumentOutOfRange({ProfileFailure::Kind::outOfRange, line, value, message});
}

// The separators of the runtime's conversions in the "C" locale.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr std::string_view utf8ByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view utf16LeByteOrderMark = "\xFF\xFE";
constexpr std::string_view utf16BeByteOrderMark = "\xFE\xFF";

enum class Encoding { bytes, utf8WithMark, utf16Le, utf16Be };

Encoding encodingOf(std::string_view contents) {
    if (contents.substr(0, utf8ByteOrderMark.size()) == utf8ByteOrderMark)
        return Encoding::utf8WithMark;
    if (contents.substr(0, 2) == utf16LeByteOrderMark) return Encoding::utf16Le;
    if (contents.substr(0, 2) == utf16BeByteOrderMark) return Encoding::utf16Be;
    return Encoding::bytes;
}

void appendUtf8(std::string& text, char32_t c) {
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-16 after its byte-order mark, as UTF-8. A surrogate without its partner becomes U+FFFD; a
// last odd byte (the read's bound cut a unit in two) is dropped.
std::string utf16ToUtf8(std::string_view units, bool bigEndian) {
    std::string text;
    text.reserve(units.size() / 2);
    auto unitAt = [&](std::size_t i) {
        const auto first = static_cast<unsigned char>(units[i]);
        const auto second = static_cast<unsigned char>(units[i + 1]);
        return static_cast<char32_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
    };
    for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
        char32_t c = unitAt(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < units.size()) {
            const char32_t low = unitAt(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        appendUtf8(text, c);
    }
    return text;
}

// The file's first maxCharacters characters as the lines are read from them: a byte-order mark
// decides the encoding, else a character is a byte. bytes holds at least the 2 + 2 *
// maxCharacters bytes a read of that many characters takes, where the file has them; what lies
// beyond is left alone, as a read from the file never sees it.
void decodeProfileText(std::string_view bytes, std::size_t maxCharacters, std::string& text,
                       Encoding& encoding) {
    // Room for a UTF-16 file of maxCharacters characters with its mark.
    const std::string_view contents = bytes.substr(0, 2 + 2 * maxCharacters);
    encoding = encodingOf(contents);
    switch (encoding) {
        case Encoding::bytes:
            text = contents.substr(0, maxCharacters);
            break;
        case Encoding::utf8WithMark:
            text = contents.substr(utf8ByteOrderMark.size(), maxCharacters);
            break;
        case Encoding::utf16Le:
        case Encoding::utf16Be:
            text = utf16ToUtf8(contents.substr(2), encoding == Encoding::utf16Be);
            break;
    }
}

// Lines of a file as text mode reads them (CR LF is one LF, a lone CR is text), read from a
// binary copy so that every platform reads the same lines. The line stays in place between
// reads: a read after the end of the file leaves it as it was.
class LineReader {
  public:
    // Reads up to lineCount lines of at most keptLength characters each from a file's bytes (none:
    // the file cannot be opened), as much as those lines can take (each line's characters, one
    // more that tells a longer line, and a CR LF).
    LineReader(ProfileBytes bytes, std::size_t keptLength, std::size_t lineCount)
        : keptLength(keptLength) {
        if (!bytes) return;
        try {
            decodeProfileText(*bytes, lineCount * (keptLength + 2), contents, encoding);
            atEnd = false;
        } catch (const std::bad_alloc&) {
            // Too little memory to hold the lines: as for any file that cannot be opened.
            contents.clear();
        }
    }

    // Reads the next line: up to an LF (consumed), or to the end of the file if there is text
    // before it. At the end of the file the line is empty; after it, unchanged. A line longer
    // than the kept length is cut there, and nothing more is read from the file.
    void next() {
        if (atEnd) {
            missing = true;
            return;
        }
        text.clear();
        cut = false;
        for (;;) {
            int c = get();
            if (c == EOF) {
                atEnd = true;
                missing = text.empty();
                return;
            }
            if (c == '\n') return;
            if (c == '\r') {
                const int following = get();
                if (following == '\n') return;
                pending = following;
            }
            if (text.size() == keptLength) {
                cut = true;
                atEnd = true;
                return;
            }
            text += static_cast<char>(c);
        }
    }

    const std::string& line() const { return text; }

    // True when the line was longer than the kept length: only its beginning is held.
    bool isCut() const { return cut; }

    // True when the file had ended before the line: it reads as empty or as the line before.
    bool isMissing() const { return missing; }

    Encoding fileEncoding() const { return encoding; }

  private:
    static constexpr int none = -2;

    int get() {
        if (pending != none) {
            const int c = pending;
            pending = none;
            return c;
        }
        if (position == contents.size()) return EOF;
        return static_cast<unsigned char>(contents[position++]);
    }

    std::size_t keptLength;
    Encoding encoding = Encoding::bytes;
    std::string contents;
    std::string text;
    bool cut = false;
    bool missing = false;
    bool atEnd = true;
    int pending = none;
    std::size_t position = 0;
};

// Whether hexadecimal digits follow "0x", as the runtime needs them to read the hexadecimal form.
bool startsHexMantissa(std::string_view rest) {
    return (!rest.empty() && isHexDigit(rest[0])) ||
           (rest.size() >= 2 && rest[0] == '.' && isHexDigit(rest[1]));
}

// The runtime's string-to-float conversion in the "C" locale: the longest leading number of the
// token counts. Out of range is an overflow, or an underflow that loses precision, as strtof
// reports them. line and value say where the token stands.
float convertFloat(std::string_view token, int line, int value) {
    bool negative = false;
    if (!token.empty() && (token[0] == '+' || token[0] == '-')) {
        negative = token[0] == '-';
        token.remove_prefix(1);
    }
    if (token.empty() || token[0] == '+' || token[0] == '-') failInvalid(invalidStof, line, value);

    std::chars_format format = std::chars_format::general;
    if (token.size() >= 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X') &&
        startsHexMantissa(token.substr(2))) {
        format = std::chars_format::hex;
        token.remove_prefix(2);
    }
    float number = 0.0f;
    const auto [end, error] =
        std::from_chars(token.data(), token.data() + token.size(), number, format);
    if (error == std::errc::invalid_argument) failInvalid(invalidStof, line, value);
    if (error == std::errc::result_out_of_range) failOutOfRange(stofOutOfRange, line, value);
    if (std::fpclassify(number) == FP_SUBNORMAL) {
        double wide = 0.0;
        std::from_chars(token.data(), end, wide, format);
        if (static_cast<double>(number) != wide) failOutOfRange(stofOutOfRange, line, value);
    }
    return negative ? -number : number;
}

// Twelve numbers from the tokens of a line. A cut line cannot be read: a failure in its held part
// comes first, as it stands further left, else it reads as no number. lineNumber is the line's
// place in the file.
std::array<float, 12> parseNumbers(std::string_view line, bool isCut, int lineNumber) {
    std::array<float, 12> values{};
    std::size_t position = 0;
    for (int v = 0; v < static_cast<int>(values.size()); ++v) {
        while (position < line.size() && isBlank(line[position])) ++position;
        const std::size_t start = position;
        while (position < line.size() && !isBlank(line[position])) ++position;
        if (isCut && position == line.size()) failInvalid(invalidStof, lineNumber, v + 1);
        values[v] = convertFloat(line.substr(start, position - start), lineNumber, v + 1);
    }
    if (isCut) failInvalid(invalidStof, lineNumber, 0);
    return values;
}

// The runtime's string-to-integer conversion in base 10, to a signed 32-bit value. lineNumber is
// the line's place in the file.
std::int32_t convertInteger(std::string_view line, bool isCut, int lineNumber) {
    constexpr std::int64_t largestMagnitude = std::int64_t{1} << 31;
    std::size_t position = 0;
    while (position < line.size() && isBlank(line[position])) ++position;
    bool negative = false;
    if (position < line.size() && (line[position] == '+' || line[position] == '-')) {
        negative = line[position] == '-';
        ++position;
    }
    if (position == line.size() || !isDigit(line[position]))
        failInvalid(invalidStoi, lineNumber, 0);

    std::int64_t magnitude = 0;
    bool tooLarge = false;
    for (; position < line.size() && isDigit(line[position]); ++position) {
        magnitude = magnitude * 10 + (line[position] - '0');
        if (magnitude > largestMagnitude) {
            tooLarge = true;
            magnitude = largestMagnitude + 1;
        }
    }
    if (tooLarge || (!negative && magnitude == largestMagnitude))
        failOutOfRange(stoiOutOfRange, lineNumber, 0);
    if (isCut) failInvalid(invalidStoi, lineNumber, 0);
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

// "AUDIOGRAM" but for the case of its letters or blanks around it: meant as the marker, and yet
// the age form.
bool looksLikeAudiogramMarker(std::string_view line) {
    if (line == audiogramMarker) return false;
    while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
    while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
    if (line.size() != audiogramMarker.size()) return false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        if (upper != audiogramMarker[i]) return false;
    }
    return true;
}

}  // namespace

bool audiogramMarkerIn(ProfileBytes bytes) {
    LineReader reader(bytes, markerKeptLength, 1);
    reader.next();
    return reader.line() == audiogramMarker;
}

AudiogramLines audiogramLinesIn(ProfileBytes bytes) {
    int line = 1;
    try {
        LineReader reader(bytes, maxLineLength, 3);
        reader.next();
        if (reader.isCut()) failInvalid(invalidStof, line, 0);
        AudiogramLines lines{};
        line = 2;
        reader.next();
        lines.line2 = parseNumbers(reader.line(), reader.isCut(), line);
        line = 3;
        reader.next();
        lines.line3 = parseNumbers(reader.line(), reader.isCut(), line);
        return lines;
    } catch (const std::bad_alloc&) {
        // A line we cannot hold is a line we cannot read a number from.
        failInvalid(invalidStof, line, 0);
    }
}

AgeLines ageLinesIn(ProfileBytes bytes) {
    int line = 1;
    try {
        LineReader reader(bytes, maxLineLength, 3);
        reader.next();
        if (reader.isCut()) failInvalid(invalidStoi, line, 0);
        line = 2;
        reader.next();
        const std::int32_t age = convertInteger(reader.line(), reader.isCut(), line);
        line = 3;
        reader.next();
        const std::int32_t line3 = convertInteger(reader.line(), reader.isCut(), line);
        return AgeLines{line3, age};
    } catch (const std::bad_alloc&) {
        failInvalid(invalidStoi, line, 0);
    }
}

std::array<float, 12> parseTwelveNumbers(const std::string& line) {
    return parseNumbers(line, false, 0);
}

ProfileLine profileLineIn(ProfileBytes bytes, int line) {
    LineReader reader(bytes, maxLineLength, 3);
    for (int n = 1; n <= line; ++n) reader.next();
    return ProfileLine{reader.line(), reader.isCut(), reader.isMissing()};
}

std::vector<std::string_view> profileTokens(std::string_view line) {
    std::vector<std::string_view> tokens;
    std::size_t position = 0;
    for (;;) {
        while (position < line.size() && isBlank(line[position])) ++position;
        if (position == line.size()) return tokens;
        const std::size_t start = position;
        while (position < line.size() && !isBlank(line[position])) ++position;
        tokens.push_back(line.substr(start, position - start));
    }
}

std::vector<ProfileWarning> profileWarningsIn(ProfileBytes bytes) {
    std::vector<ProfileWarning> warnings;
    LineReader reader(bytes, maxLineLength, 1);
    switch (reader.fileEncoding()) {
        case Encoding::bytes:
            break;
        case Encoding::utf8WithMark:
            warnings.push_back({ProfileWarning::Kind::utf8ByteOrderMark,
                                "the file starts with a UTF-8 byte-order mark, which is skipped"});
            break;
        case Encoding::utf16Le:
        case Encoding::utf16Be:
            warnings.push_back(
                {ProfileWarning::Kind::utf16,
                 std::string("the file is UTF-16 text (") +
                     (reader.fileEncoding() == Encoding::utf16Le ? "little" : "big") +
                     "-endian, with a byte-order mark), read as the characters it holds"});
            break;
    }
    reader.next();
    if (looksLikeAudiogramMarker(reader.line())) {
        std::string message =
            "line 1 is not AUDIOGRAM: the effect reads this file as an age profile";
        try {
            message += ", age " + std::to_string(ageLinesIn(bytes).age);
        } catch (const ProfileReadError&) {
            message += ", and its line 2 is no age";
        }
        warnings.push_back({ProfileWarning::Kind::line1NotAudiogram, std::move(message)});
    }
    return warnings;
}
