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
#include "fuzz/profile_model.h"
#include "profile/profile_reader.h"

namespace {

using namespace profile_model;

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

bool sameFloat(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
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
