/*
 * Pins down how profile text turns into numbers, failures and warnings. A test writes bytes to one
 * file in a temporary folder, reads them back through the profile functions and compares the
 * result with a table row. The expected rules are those of line-by-line reading followed by stof
 * and stoi, including their messages and the order in which errors are met. Later tests add the
 * place of a failure, byte-order marks, very long lines and random bytes. failureOf and readingOf
 * turn thrown errors into values that can be compared.
 */
#include "profile/profile_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "tests/profile/temp_folder.h"
#include "tests/support/saved_text.h"

namespace {

using Twelve = std::array<float, 12>;

constexpr float inf = std::numeric_limits<float>::infinity();

// The failures differ in exception type and message, so tests compare this value instead of
// catching exceptions themselves.
enum class Failure { none, invalidStof, stofRange, invalidStoi, stoiRange };

const char* messageOf(Failure failure) {
    switch (failure) {
        case Failure::invalidStof:
            return "invalid stof argument";
        case Failure::stofRange:
            return "stof argument out of range";
        case Failure::invalidStoi:
            return "invalid stoi argument";
        case Failure::stoiRange:
            return "stoi argument out of range";
        case Failure::none:
            break;
    }
    return "";
}

// Runs the read and says which of the four failures it threw; anything else fails the test.
template <typename Read>
Failure failureOf(Read read) {
    // The message is checked as well as the type, because stof and stoi throw the same two types.
    // An unexpected exception is recorded as a test failure and then yields none, so the test goes
    // on to its next row.
    try {
        read();
        return Failure::none;
    } catch (const std::out_of_range& e) {
        for (Failure f : {Failure::stofRange, Failure::stoiRange})
            if (std::strcmp(e.what(), messageOf(f)) == 0) return f;
        ADD_FAILURE() << "unexpected out_of_range message: " << e.what();
    } catch (const std::invalid_argument& e) {
        for (Failure f : {Failure::invalidStof, Failure::invalidStoi})
            if (std::strcmp(e.what(), messageOf(f)) == 0) return f;
        ADD_FAILURE() << "unexpected invalid_argument message: " << e.what();
    } catch (...) {
        ADD_FAILURE() << "an exception other than the four failures escaped";
    }
    return Failure::none;
}

std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Twelve numbers on one line: the first as given, then 2 to 12.
std::string numbersLine(const std::string& first) {
    std::string line = first;
    for (int i = 2; i <= 12; ++i) line += " " + std::to_string(i);
    return line;
}

constexpr Twelve oneToTwelve{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
constexpr Twelve levels{10, 20, 30, 40, 50, 0, 15, 25, 35, 45, 55, 0};
// The text form of levels above; the two must change together, since many rows write this and
// expect that.
const std::string levelsLine = "10 20 30 40 50 0 15 25 35 45 55 0";

bool sameFloat(float a, float b) {
    // Plain == would call two NaNs different and 0 and -0 equal; both matter for the tokens "nan"
    // and "-0".
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

class ProfileFile : public ::testing::Test {
  protected:
    // Each call overwrites the same file, so a path returned earlier then names the new content. A
    // test must finish reading one content before it writes the next.
    std::string write(std::string_view bytes) { return folder.write("configuration.txt", bytes); }
    TempFolder folder;
};

struct FormCase {
    const char* name;
    std::string content;
    bool isAudiogram;
};

TEST_F(ProfileFile, OnlyTheExactWordOnLineOneSelectsTheAudiogramForm) {
    const std::vector<FormCase> cases = {
        {"LF", "AUDIOGRAM\n" + levelsLine + "\n", true},
        {"CR LF", "AUDIOGRAM\r\n" + levelsLine + "\r\n", true},
        {"only line, no LF", "AUDIOGRAM", true},
        {"trailing blank", "AUDIOGRAM \n", false},
        {"leading blank", " AUDIOGRAM\n", false},
        {"trailing tab", "AUDIOGRAM\t\n", false},
        {"lower case", "audiogram\n", false},
        {"mixed case", "Audiogram\n", false},
        {"UTF-8 byte-order mark", withUtf8Mark("AUDIOGRAM\n"), true},
        {"UTF-8 byte-order mark, then a blank", withUtf8Mark(" AUDIOGRAM\n"), false},
        {"two UTF-8 byte-order marks", withUtf8Mark(withUtf8Mark("AUDIOGRAM\n")), false},
        {"UTF-16 little-endian", asUtf16("AUDIOGRAM\r\n", false), true},
        {"UTF-16 big-endian", asUtf16("AUDIOGRAM\r\n", true), true},
        {"UTF-16 in lower case", asUtf16("audiogram\r\n", false), false},
        {"UTF-16 without byte-order mark", asUtf16("AUDIOGRAM\r\n", false, false), false},
        {"lone CR before CR LF", "AUDIOGRAM\r\r\n", false},
        {"lone CR at end of file", "AUDIOGRAM\r", false},
        {"longer word", "AUDIOGRAMS\n", false},
        {"word on line 2", "\nAUDIOGRAM\n", false},
        {"empty file", "", false},
        {"age profile", "age\n42\n0\n", false},
    };
    for (const FormCase& c : cases)
        EXPECT_EQ(isAudiogramProfile(write(c.content)), c.isAudiogram) << c.name;
}

struct AudiogramCase {
    const char* name;
    std::string content;
    Twelve line2;
    Twelve line3;
};

TEST_F(ProfileFile, AudiogramReadsTwelveNumbersFromLinesTwoAndThree) {
    const std::vector<AudiogramCase> cases = {
        {"LF", "AUDIOGRAM\n" + levelsLine + "\n" + numbersLine("1") + "\n", levels, oneToTwelve},
        {"CR LF", "AUDIOGRAM\r\n" + levelsLine + "\r\n" + numbersLine("1") + "\r\n", levels,
         oneToTwelve},
        {"last line without LF", "AUDIOGRAM\n" + levelsLine + "\n" + numbersLine("1"), levels,
         oneToTwelve},
        {"thirteen numbers give the first twelve",
         "AUDIOGRAM\n" + levelsLine + " 99\n" + numbersLine("1") + " 13\n", levels, oneToTwelve},
        {"every kind of whitespace separates",
         "AUDIOGRAM\n \t10\t20\v30\f40\r50  0 15 25 35 45 55 0\t\n" + numbersLine("1") + "\n",
         levels, oneToTwelve},
        {"two lines without final LF: line 3 repeats line 2", "AUDIOGRAM\n" + levelsLine, levels,
         levels},
        {"line 1 is not looked at again", "anything\n" + levelsLine + "\n" + levelsLine + "\n",
         levels, levels},
        {"line 4 and later are not read",
         "AUDIOGRAM\n" + levelsLine + "\n" + levelsLine + "\ngarbage\x01\xff\n", levels, levels},
        {"tokens with trailing text",
         "AUDIOGRAM\n12.5dB -10 1e3 1,5 0 0 0 0 0 0 0 0\n" + levelsLine,
         Twelve{12.5f, -10, 1000, 1, 0, 0, 0, 0, 0, 0, 0, 0}, levels},
    };
    for (const AudiogramCase& c : cases) {
        SCOPED_TRACE(c.name);
        const AudiogramLines lines = readAudiogram(write(c.content));
        EXPECT_EQ(lines.line2, c.line2);
        EXPECT_EQ(lines.line3, c.line3);
    }
}

struct FailureCase {
    const char* name;
    std::string content;
    Failure failure;
};

TEST_F(ProfileFile, AudiogramReportsTheFirstBadToken) {
    const std::vector<FailureCase> cases = {
        {"eleven numbers", "AUDIOGRAM\n1 2 3 4 5 6 7 8 9 10 11\n" + levelsLine + "\n",
         Failure::invalidStof},
        {"a unit without a number", "AUDIOGRAM\n" + numbersLine("dB") + "\n" + levelsLine,
         Failure::invalidStof},
        {"too large for single precision", "AUDIOGRAM\n" + numbersLine("1e39") + "\n" + levelsLine,
         Failure::stofRange},
        {"too small for single precision", "AUDIOGRAM\n" + numbersLine("1e-50") + "\n" + levelsLine,
         Failure::stofRange},
        {"two lines with final LF: line 3 is empty", "AUDIOGRAM\n" + levelsLine + "\n",
         Failure::invalidStof},
        {"two lines with final CR LF: line 3 is empty", "AUDIOGRAM\r\n" + levelsLine + "\r\n",
         Failure::invalidStof},
        {"only the word, no LF: line 2 repeats it", "AUDIOGRAM", Failure::invalidStof},
        {"only the word and LF", "AUDIOGRAM\n", Failure::invalidStof},
        {"bad line 3 after a good line 2", "AUDIOGRAM\n" + levelsLine + "\n" + numbersLine("x"),
         Failure::invalidStof},
        {"line 2 before line 3", "AUDIOGRAM\n" + numbersLine("1e39") + "\nx\n", Failure::stofRange},
        {"left token first: invalid before range", "AUDIOGRAM\ndB 1e39 3 4 5 6 7 8 9 10 11 12\n",
         Failure::invalidStof},
        {"left token first: range before invalid", "AUDIOGRAM\n1e39 dB 3 4 5 6 7 8 9 10 11 12\n",
         Failure::stofRange},
        {"empty file", "", Failure::invalidStof},
    };
    for (const FailureCase& c : cases)
        EXPECT_EQ(failureOf([&] { readAudiogram(write(c.content)); }), c.failure) << c.name;
}

struct TokenCase {
    std::string token;
    std::variant<float, Failure> result;
};

TEST(ParseTwelveNumbers, TokensConvertAsTheRuntimeConvertsFloats) {
    // The longest usable start of a token counts: "1e+" gives 1, and "0x" gives the 0 before the
    // x. At the top, 3.4028235e38 still rounds to the largest float, but 3.4028236e38 rounds
    // beyond it. At the bottom, 0x1p-149 is exactly the smallest float and passes, while 1e-40 and
    // 0x1.8p-149 are tiny and inexact, so they are out of range. Tokens with a zero byte carry an
    // explicit length, since a plain literal would end there.
    const std::vector<TokenCase> cases = {
        {"12.5dB", 12.5f},
        {"-10", -10.0f},
        {"+5", 5.0f},
        {"1e3", 1000.0f},
        {"1,5", 1.0f},
        {".5", 0.5f},
        {"5.", 5.0f},
        {"1e", 1.0f},
        {"1e+", 1.0f},
        {"-0", -0.0f},
        {"0e999999", 0.0f},
        {"0x1p3", 8.0f},
        {"0X.8", 0.5f},
        {"0x", 0.0f},
        {"0xg", 0.0f},
        {"inf", inf},
        {"-Infinity", -inf},
        {"INFx", inf},
        {"nan", std::numeric_limits<float>::quiet_NaN()},
        {"nan(123)x", std::numeric_limits<float>::quiet_NaN()},
        {"3.4028235e38", std::numeric_limits<float>::max()},
        {"1.17549435e-38", std::numeric_limits<float>::min()},
        {"0x1p-149", std::numeric_limits<float>::denorm_min()},
        {std::string("7\0"
                     "8",
                     3),
         7.0f},
        {"dB", Failure::invalidStof},
        {"+-1", Failure::invalidStof},
        {"-", Failure::invalidStof},
        {".", Failure::invalidStof},
        {"e5", Failure::invalidStof},
        {"x1", Failure::invalidStof},
        {std::string("\0"
                     "1",
                     2),
         Failure::invalidStof},
        {"1e39", Failure::stofRange},
        {"-1e39", Failure::stofRange},
        {"3.4028236e38", Failure::stofRange},
        {"0x1p128", Failure::stofRange},
        {"1e-50", Failure::stofRange},
        {"1e-40", Failure::stofRange},
        {"0x1.8p-149", Failure::stofRange},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE("token \"" + c.token + "\"");
        const std::string line = c.token + " 2 3 4 5 6 7 8 9 10 11 12";
        if (const Failure* failure = std::get_if<Failure>(&c.result)) {
            EXPECT_EQ(failureOf([&] { parseTwelveNumbers(line); }), *failure);
        } else {
            const Twelve values = parseTwelveNumbers(line);
            EXPECT_PRED2(sameFloat, values[0], std::get<float>(c.result));
            // The last value shows that the odd token used up exactly one place and the other
            // eleven did not shift.
            EXPECT_EQ(values[11], 12.0f);
        }
    }
}

TEST(ParseTwelveNumbers, MissingTokensCountAsNoNumber) {
    // Blanks after the eleventh number do not make a twelfth token, so the last line fails like
    // the one before it.
    for (const std::string line :
         {"", "   ", "1 2 3 4 5 6 7 8 9 10 11", "1 2 3 4 5 6 7 8 9 10 11 \t"})
        EXPECT_EQ(failureOf([&] { parseTwelveNumbers(line); }), Failure::invalidStof) << line;
}

struct AgeCase {
    const char* name;
    std::string content;
    std::int32_t age;
    std::int32_t line3;
};

TEST_F(ProfileFile, AgeReadsIntegersFromLinesTwoAndThree) {
    const std::vector<AgeCase> cases = {
        {"plain", "age\n42\n7\n", 42, 7},
        {"CR LF", "age\r\n42\r\n7\r\n", 42, 7},
        {"leading blanks", "age\n  42\n7\n", 42, 7},
        {"leading whitespace of every kind", "age\n\t\v\f\r 42\n7\n", 42, 7},
        {"trailing words", "age\n42 years\n7 more\n", 42, 7},
        {"fraction ignored", "age\n42.9\n7\n", 42, 7},
        {"negative", "age\n-3\n0\n", -3, 0},
        {"plus sign", "age\n+42\n0\n", 42, 0},
        {"32-bit limits", "age\n2147483647\n-2147483648\n", 2147483647,
         std::numeric_limits<std::int32_t>::min()},
        {"empty line 1", "\n42\n7\n", 42, 7},
        {"line 1 AUDIOGRAM is not looked at", "AUDIOGRAM\n42\n7\n", 42, 7},
        {"two lines without final LF: line 3 repeats line 2", "age\n42", 42, 42},
        {"last line without LF", "age\n42\n7", 42, 7},
        {"line 4 and later are not read", "age\n42\n7\nx\n", 42, 7},
    };
    for (const AgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const AgeLines lines = readAgeProfile(write(c.content));
        EXPECT_EQ(lines.age, c.age);
        EXPECT_EQ(lines.line3, c.line3);
    }
}

TEST_F(ProfileFile, AgeReportsTheFirstBadLine) {
    const std::vector<FailureCase> cases = {
        {"one more than the largest value", "age\n2147483648\n0\n", Failure::stoiRange},
        {"one less than the smallest value", "age\n-2147483649\n0\n", Failure::stoiRange},
        {"far beyond 64 bits", "age\n99999999999999999999999\n0\n", Failure::stoiRange},
        {"letter on line 3", "age\n42\na\n", Failure::invalidStoi},
        {"word for a number", "age\nforty\n0\n", Failure::invalidStoi},
        {"sign apart from its digits", "age\n- 5\n0\n", Failure::invalidStoi},
        {"two lines with final LF: line 3 is empty", "age\n42\n", Failure::invalidStoi},
        {"line 2 empty", "age\n\n7\n", Failure::invalidStoi},
        {"only line 1, no LF: line 2 repeats it", "age", Failure::invalidStoi},
        {"line 2 before line 3", "age\n2147483648\na\n", Failure::stoiRange},
        {"empty file", "", Failure::invalidStoi},
    };
    for (const FailureCase& c : cases)
        EXPECT_EQ(failureOf([&] { readAgeProfile(write(c.content)); }), c.failure) << c.name;
}

struct PlaceCase {
    const char* name;
    std::string content;
    bool audiogram;  // read with readAudiogram, else readAgeProfile
    ProfileFailure::Kind kind;
    int line;
    // Counts from 1 within the line; 0 means that the whole line failed, as it does for ages and
    // for lines that are too long.
    int value;
};

// Where a failure arose travels with it, so that nobody reads the file again to find it.
TEST_F(ProfileFile, EachFailureCarriesItsLineAndValue) {
    using Kind = ProfileFailure::Kind;
    // 3 << 20 is 3145728 characters, far longer than a line the reader accepts.
    const std::string megabytes = repeat("x", 3 << 20);
    const std::vector<PlaceCase> cases = {
        {"word for value 3 of line 2", "AUDIOGRAM\n1 2 dB 4 5 6 7 8 9 10 11 12\n" + levelsLine,
         true, Kind::invalidArgument, 2, 3},
        {"range of value 12 of line 2", "AUDIOGRAM\n1 2 3 4 5 6 7 8 9 10 11 1e39\n" + levelsLine,
         true, Kind::outOfRange, 2, 12},
        {"value 12 missing on line 3", "AUDIOGRAM\n" + levelsLine + "\n1 2 3 4 5 6 7 8 9 10 11",
         true, Kind::invalidArgument, 3, 12},
        {"line 3 empty", "AUDIOGRAM\n" + levelsLine + "\n", true, Kind::invalidArgument, 3, 1},
        {"line 1 too long to be the marker", "AUDIOGRAM" + megabytes, true, Kind::invalidArgument,
         1, 0},
        {"line 2 cut after twelve good values",
         "AUDIOGRAM\n" + levelsLine + " " + megabytes + "\n" + levelsLine, true,
         Kind::invalidArgument, 2, 0},
        {"age beyond 32 bits", "age\n2147483648\n0\n", false, Kind::outOfRange, 2, 0},
        {"letter on line 3", "age\n42\na\n", false, Kind::invalidArgument, 3, 0},
        {"empty file", "", false, Kind::invalidArgument, 2, 0},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(c.content);
        try {
            if (c.audiogram)
                readAudiogram(path);
            else
                readAgeProfile(path);
            ADD_FAILURE() << "read without failure";
        } catch (const std::exception& e) {
            // The other tests catch these errors as the standard exception types, and here the
            // same object must also be a ProfileReadError. The assertion leaves the test when it
            // is not, so the null pointer is never used below.
            const auto* read = dynamic_cast<const ProfileReadError*>(&e);
            ASSERT_NE(read, nullptr) << e.what();
            EXPECT_EQ(read->failure.kind, c.kind);
            EXPECT_EQ(read->failure.line, c.line);
            EXPECT_EQ(read->failure.value, c.value);
            EXPECT_STREQ(read->failure.reason, e.what());
        }
    }
}

// The form, the values or the failure with its place: all that a read gives.
std::string readingOf(const std::string& path) {
    try {
        if (isAudiogramProfile(path)) {
            const AudiogramLines lines = readAudiogram(path);
            std::string text = "audiogram";
            // As text, a NaN equals another NaN, and successes and failures can be compared with
            // one ==.
            for (float v : lines.line2) text += " " + std::to_string(v);
            for (float v : lines.line3) text += " " + std::to_string(v);
            return text;
        }
        const AgeLines lines = readAgeProfile(path);
        return "age " + std::to_string(lines.age) + " " + std::to_string(lines.line3);
    } catch (const std::exception& e) {
        const auto* read = dynamic_cast<const ProfileReadError*>(&e);
        if (read == nullptr) return std::string("unexpected ") + e.what();
        return std::string(e.what()) + " at line " + std::to_string(read->failure.line) +
               " value " + std::to_string(read->failure.value);
    }
}

TEST_F(ProfileFile, TextSavedWithAByteOrderMarkReadsAsTheSameCharacters) {
    struct Encoding {
        const char* name;
        // The lambdas below capture nothing, so they convert to this plain function pointer.
        std::string (*save)(std::string_view);
    };
    const Encoding encodings[] = {
        {"UTF-8 with mark", [](std::string_view t) { return withUtf8Mark(t); }},
        {"UTF-16 little-endian", [](std::string_view t) { return asUtf16(t, false); }},
        {"UTF-16 big-endian", [](std::string_view t) { return asUtf16(t, true); }},
        {"UTF-16 little-endian, CR LF",
         [](std::string_view t) { return asUtf16(withCrLf(t), false); }},
    };
    // Failures and repeated lines are included on purpose: the encoding must change neither the
    // values nor the place and kind of an error. The degree sign and accents take two bytes in
    // UTF-8 and one unit in UTF-16, yet both forms must end the number before them in the same
    // way.
    const std::vector<std::string> texts = {
        "AUDIOGRAM\n" + levelsLine + "\n" + numbersLine("1") + "\n",
        "AUDIOGRAM\n12.5\u00B0 -10 1e3 1,5 0 0 0 0 0 0 0 0 \u00E9t\u00E9\n" + levelsLine,
        "AUDIOGRAM\n" + levelsLine + "\n",
        "AUDIOGRAM\n" + numbersLine("1e39") + "\n" + levelsLine + "\n",
        "AGE\n42 ans \u00E2ge\n7\n",
        "audiogram\n20,25,35\n0\n",
        "AGE\n42",
        "AGE\n2147483648\n0\n",
        "",
    };
    for (const std::string& text : texts) {
        // The plain reading is taken before the loop, because each write below replaces the file.
        const std::string plain = readingOf(write(text));
        for (const Encoding& encoding : encodings) {
            SCOPED_TRACE(std::string(encoding.name) + ": " + text);
            EXPECT_EQ(readingOf(write(encoding.save(text))), plain);
        }
    }
}

TEST_F(ProfileFile, BrokenUtf16ReadsWhatItsWholeCharactersSay) {
    // A high surrogate without its partner on line 2 stands for one character that is no digit;
    // an odd last byte is no character at all.
    const std::string loneSurrogate = std::string("\x00\xD8", 2);
    const std::string file =
        asUtf16("AGE\n42", false) + loneSurrogate + asUtf16("\n7\n", false, false) + "\x01";
    EXPECT_EQ(readingOf(write(file)), "age 42 7");
}

TEST_F(ProfileFile, WarningsSayWhatTheReaderReadDifferentlyFromPlainText) {
    using Kind = ProfileWarning::Kind;
    const std::string utf8Mark = "the file starts with a UTF-8 byte-order mark, which is skipped";
    const std::string utf16Le =
        "the file is UTF-16 text (little-endian, with a byte-order mark), read as the characters "
        "it holds";
    const std::string utf16Be =
        "the file is UTF-16 text (big-endian, with a byte-order mark), read as the characters "
        "it holds";
    const std::string age20 =
        "line 1 is not AUDIOGRAM: the effect reads this file as an age profile, age 20";
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::pair<Kind, std::string>> warnings;
    };
    const std::string ages = "\n20,25,35,45,55,0,20,25,35,45,55,0\n0\n";
    const std::vector<Case> cases = {
        {"audiogram", "AUDIOGRAM\n" + levelsLine + "\n" + levelsLine + "\n", {}},
        {"age", "AGE" + ages, {}},
        {"line 1 that is no marker at all", "AUDIOGRAMS" + ages, {}},
        {"lower case", "audiogram" + ages, {{Kind::line1NotAudiogram, age20}}},
        {"trailing blank", "AUDIOGRAM " + ages, {{Kind::line1NotAudiogram, age20}}},
        {"blanks and mixed case, CR LF",
         withCrLf("\tAudioGram " + ages),
         {{Kind::line1NotAudiogram, age20}}},
        {"no age on line 2",
         "audiogram\nx\n0\n",
         {{Kind::line1NotAudiogram,
           "line 1 is not AUDIOGRAM: the effect reads this file as an age profile, and its line "
           "2 is no age"}}},
        {"UTF-8 mark",
         withUtf8Mark("AUDIOGRAM\n" + levelsLine + "\n"),
         {{Kind::utf8ByteOrderMark, utf8Mark}}},
        {"UTF-16 little-endian", asUtf16("AUDIOGRAM\r\n", false), {{Kind::utf16, utf16Le}}},
        {"UTF-16 big-endian, lower case",
         asUtf16("audiogram" + ages, true),
         {{Kind::utf16, utf16Be}, {Kind::line1NotAudiogram, age20}}},
        {"UTF-16 without mark", asUtf16("audiogram" + ages, false, false), {}},
        {"empty file", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pairs have an ==, so kinds, words, order and number of the warnings are checked in one
        // comparison.
        std::vector<std::pair<Kind, std::string>> found;
        for (const ProfileWarning& w : profileWarnings(write(c.content)))
            found.emplace_back(w.kind, w.message);
        EXPECT_EQ(found, c.warnings);
    }
    EXPECT_TRUE(profileWarnings(folder.path("missing.txt")).empty());
}

TEST_F(ProfileFile, FilesThatCannotBeReadReadAsEmptyLines) {
    // Writing a file inside it makes "folder" exist as a directory, which is a path that is
    // present but cannot be read as a profile.
    folder.write("folder/inside.txt", "x");
    for (const std::string& path : {folder.path("missing.txt"), folder.path("folder")}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(isAudiogramProfile(path));
        EXPECT_EQ(failureOf([&] { readAudiogram(path); }), Failure::invalidStof);
        EXPECT_EQ(failureOf([&] { readAgeProfile(path); }), Failure::invalidStoi);
    }
}

TEST_F(ProfileFile, LinesOfMegabytesAreRefusedWithoutBeingReadWhole) {
    const std::string megabytes = repeat("x", 3 << 20);
    const std::string blanks = repeat(" ", 3 << 20);
    const std::string digits = repeat("9", 3 << 20);

    EXPECT_FALSE(isAudiogramProfile(write("AUDIOGRAM" + megabytes)));
    EXPECT_EQ(failureOf([&] { readAudiogram(write("AUDIOGRAM" + megabytes)); }),
              Failure::invalidStof);
    EXPECT_EQ(failureOf([&] { readAgeProfile(write(megabytes)); }), Failure::invalidStoi);
    // Nines held so far already exceed 32 bits whatever follows, so this is a range error. The
    // zeros further down leave the value open, since "42" comes after them, and are therefore
    // refused as invalid.
    EXPECT_EQ(failureOf([&] { readAgeProfile(write("age\n" + digits)); }), Failure::stoiRange);

    // A line too long to be a profile line is not read to its end, even when its numbers end
    // early: the file is refused as malformed.
    EXPECT_EQ(failureOf([&] { readAgeProfile(write("age\n42 " + megabytes + "\n7\n")); }),
              Failure::invalidStoi);
    EXPECT_EQ(failureOf([&] {
                  readAudiogram(write("AUDIOGRAM\n" + levelsLine + " " + megabytes + "\n" +
                                      levelsLine + "\n"));
              }),
              Failure::invalidStof);

    // A number that goes on beyond what is held is not read, rather than read short: these
    // zeros end in 42, not in 0.
    const std::string zeros = repeat("0", 3 << 20);
    EXPECT_EQ(failureOf([&] { readAgeProfile(write("age\n" + zeros + "42\n7\n")); }),
              Failure::invalidStoi);
    EXPECT_EQ(failureOf([&] {
                  readAudiogram(
                      write("AUDIOGRAM\n1 2 3 4 5 6 7 8 9 10 11 " + zeros + "42\n" + levelsLine));
              }),
              Failure::invalidStof);

    // A number that starts after a megabyte of blanks lies beyond what is held: not read.
    EXPECT_EQ(failureOf([&] { readAgeProfile(write("age\n" + blanks + "42\n7\n")); }),
              Failure::invalidStoi);
    EXPECT_EQ(failureOf([&] {
                  readAudiogram(write("AUDIOGRAM\n" + blanks + levelsLine + "\n" + levelsLine));
              }),
              Failure::invalidStof);
}

TEST_F(ProfileFile, BinaryGarbageEndsInAnswerOrOneOfTheFourFailures) {
    std::mt19937 random(20240611);
    // Draws int and not char, because the standard does not allow a character type here. The seed
    // is fixed, but the distribution may yield other bytes with another standard library.
    std::uniform_int_distribution<int> byte(0, 255);
    for (int file = 0; file < 50; ++file) {
        // Sizes run through the powers of two from 1 to 32768 bytes, and fifty files meet each
        // size at least three times. Even numbers get the audiogram marker in front, so half of
        // the files take that form.
        std::string bytes(std::size_t(1) << (file % 16), '\0');
        for (char& c : bytes) c = static_cast<char>(byte(random));
        if (file % 2 == 0) bytes = "AUDIOGRAM\n" + bytes;
        const std::string path = write(bytes);
        // The answer does not matter, only that none of the calls crashes or hangs. This one must
        // not throw at all, while failureOf lets the four known failures pass and reports any
        // other exception itself.
        isAudiogramProfile(path);
        failureOf([&] { readAudiogram(path); });
        failureOf([&] { readAgeProfile(path); });
    }
}

}  // namespace
