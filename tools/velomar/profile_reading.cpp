/*
 * Loads a profile into the channel processors through the effect's own loader and reports what was
 * loaded. When the loader refuses, the file is read a second time, only to quote the offending
 * line or value in the message. Line and value numbers from the loader count from 1, and 0 means
 * that the failure has no such place. A named file that cannot be opened is an error, while an
 * installed profile that cannot be opened means the setting for no hearing loss.
 */
#include "tools/velomar/profile_reading.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "platform/file_open.h"
#include "profile/profile_loader.h"
#include "tools/velomar/installed_profile.h"
#include "tools/velomar/tool_failure.h"

namespace {

// What the effect does with a profile its loader refuses.
constexpr char effectOnRefusedProfile[] =
    "the effect would not use it: locking sets every channel up for no hearing loss, "
    "a reload keeps the set-up it had";

// unique_ptr skips its deleter for a null pointer, so a failed open never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The file is closed again at once; this only tells a file that cannot be opened from one whose
// contents the loader refuses.
bool opens(const std::string& path) {
    return File(openSharedRead(path)) != nullptr;
}

// Far more than the reader takes of the three lines it reads, and still little to hold.
constexpr std::size_t profileBytesShown = std::size_t{256} << 10;
// A profile line the reader cuts is longer than this.
constexpr std::size_t longestLine = std::size_t{64} << 10;
// Counted in bytes of the token, before escaping: one unprintable byte can take four characters in
// the message.
constexpr std::size_t longestTokenShown = 40;

// The file's lines as the reader sees them (an LF ends a line, a CR before it is dropped).
std::vector<std::string> linesOf(const std::string& contents) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A final LF adds no empty line: "0\n" gives one line, "0\n\n" gives two, the second empty.
    // That keeps a missing line apart from an empty one.
    while (start < contents.size()) {
        std::size_t end = contents.find('\n', start);
        if (end == std::string::npos) end = contents.size();
        std::string line = contents.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> tokensOf(const std::string& line) {
    std::vector<std::string> tokens;
    std::size_t at = 0;
    const char* blanks = " \t\n\v\f\r";
    while ((at = line.find_first_not_of(blanks, at)) != std::string::npos) {
        // The last token has no blank after it; min turns the npos found there into the line's
        // length.
        const std::size_t end = std::min(line.find_first_of(blanks, at), line.size());
        tokens.push_back(line.substr(at, end - at));
        at = end;
    }
    return tokens;
}

// 'abc', cut and with unprintable bytes as \xNN, so that the message stays one short line.
std::string quoted(const std::string& token) {
    std::string shown;
    // Unsigned matters: a byte such as 0xC3 held in a signed char would be passed to the format as
    // a negative int and print as \xffffffc3, cut to fit the buffer.
    for (unsigned char c : token.substr(0, longestTokenShown)) {
        if (c >= 0x20 && c < 0x7f) {
            shown += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            shown += escape;
        }
    }
    return "'" + shown + (token.size() > longestTokenShown ? "...'" : "'");
}

// The failure in a person's words first ("line 3 is missing", "line 2, value 4: 'abc' is not a
// number"), the reader's own reason after it, then what the effect does with such a profile.
std::string refusal(const std::string& loaderPath, const std::string& shownPath,
                    const ProfileLoad& load) {
    const ProfileFailure& failure = load.failure;
    // Closes the parenthesis that reason opens below; the two must stay a pair.
    const std::string effect = std::string("; ") + effectOnRefusedProfile + ")";
    // No line is to blame, so the file is not read again. This return also keeps failure.line - 1
    // below from wrapping around.
    if (failure.line == 0)
        return shownPath + ": " + failure.reason + " (" + effectOnRefusedProfile + ")";

    std::string contents;
    try {
        readSharedFile(loaderPath, profileBytesShown, contents);
    } catch (const std::bad_alloc&) {
        contents.clear();
    }
    const std::vector<std::string> lines = linesOf(contents);
    const std::string line = "line " + std::to_string(failure.line);
    const auto at = static_cast<std::size_t>(failure.line - 1);
    const std::string reason = std::string(" (") + failure.reason + effect;
    std::string said;
    // The value was read as a number but cannot serve as a level, so the loader's reason completes
    // the sentence itself. With value 4 and the line "10 20 30 130" the text becomes "value 4:
    // '130' is" and then the reason.
    if (failure.kind == ProfileFailure::Kind::unusableLevel) {
        std::string token;
        // The second reading may not hold the place the loader named, so both indexes are checked;
        // without a token the message gives the position alone.
        if (at < lines.size() && failure.value >= 1) {
            const std::vector<std::string> tokens = tokensOf(lines[at]);
            if (static_cast<std::size_t>(failure.value) <= tokens.size())
                token = " " + quoted(tokens[static_cast<std::size_t>(failure.value) - 1]);
        }
        return shownPath + ": " + line + ", value " + std::to_string(failure.value) +
               (token.empty() ? "" : ":" + token) + " is " + failure.reason + " (" +
               effectOnRefusedProfile + ")";
    }
    // This test must come first, since the branches after it index lines[at].
    if (at >= lines.size()) {
        said = line + " is missing";
    } else if (lines[at].size() > longestLine) {
        said = line + " is longer than any profile line (over 64 KiB)";
    } else if (failure.value == 0) {
        const std::vector<std::string> tokens = tokensOf(lines[at]);
        if (tokens.empty())
            said = line + " is empty; it must hold " +
                   (failure.line == 2 ? "the age in years" : "a whole number (0 will do)");
        else if (failure.kind == ProfileFailure::Kind::outOfRange)
            said = line + ": " + quoted(tokens[0]) + " is beyond the range of a whole number";
        else
            said = line + ": " + quoted(tokens[0]) + " is not a whole number";
    } else {
        const std::vector<std::string> tokens = tokensOf(lines[at]);
        // Counts from 1 within a line of 12 levels. If the loader stops at value 11 and the line
        // has 10 tokens, the message says it has 10 values; comparing first also keeps
        // tokens[value - 1] in bounds.
        const auto value = static_cast<std::size_t>(failure.value);
        if (tokens.empty())
            said = line + " is empty; it must hold 12 numbers";
        else if (value > tokens.size())
            said = line + " has " + std::to_string(tokens.size()) +
                   (tokens.size() == 1 ? " value" : " values") + "; it must hold 12";
        else if (failure.kind == ProfileFailure::Kind::outOfRange)
            said = line + ", value " + std::to_string(value) + ": " + quoted(tokens[value - 1]) +
                   " is beyond the range of a level";
        else
            said = line + ", value " + std::to_string(value) + ": " + quoted(tokens[value - 1]) +
                   " is not a number";
    }
    return shownPath + ": " + said + reason;
}

ProfileReading loadAsEffect(const std::string& loaderPath, const std::string& shownPath,
                            ChannelProcessors& processors) {
    // Filled by the loader in both outcomes: the failure's place and reason for the message, or
    // the form and age for the result.
    ProfileLoad load;
    if (!loadProfileInto(processors, loaderPath, &load))
        throw badInput(refusal(loaderPath, shownPath, load));
    ProfileReading reading;
    // The path for people, which may differ from the one the loader opened.
    reading.source = shownPath;
    reading.form = load.audiogram ? ProfileForm::audiogram : ProfileForm::age;
    reading.age = load.age;
    return reading;
}

}  // namespace

const char* formName(ProfileForm form) {
    switch (form) {
        case ProfileForm::audiogram:
            return "audiogram";
        case ProfileForm::age:
            return "age";
        // Leaves the switch for the return below; without a default label, compilers can warn when
        // a form is added but not handled.
        case ProfileForm::none:
            break;
    }
    return "none";
}

// Unlike formName, gives the age as well, so an age profile for 70 reads "age 70".
std::string ProfileReading::formText() const {
    switch (form) {
        case ProfileForm::audiogram:
            return "audiogram";
        case ProfileForm::age:
            return "age " + std::to_string(age);
        case ProfileForm::none:
            break;
    }
    return "none: age-18 default";
}

ProfileReading loadProfileFile(const std::string& path, ChannelProcessors& processors) {
    // Checked before loading, so that a mistyped path is reported as such and not as a faulty
    // profile.
    if (!opens(path)) throw badInput(path + ": cannot open the profile");
    return loadAsEffect(path, path, processors);
}

ProfileReading loadInstalledProfile(ChannelProcessors& processors) {
    const std::string shown = installedProfileFile();
    // A file that exists but cannot be opened is treated like none at all. The processors are
    // still set up here, so the caller gets usable ones either way.
    if (!opens(profilePath)) {
        for (ChannelProcessor& processor : processors)
            processor.configureForAge(designSampleRate, ageWithoutHearingLoss);
        ProfileReading none;
        none.source = shown;
        return none;
    }
    // The loader gets profilePath, while messages and the result name the file as
    // installedProfileFile gives it.
    return loadAsEffect(profilePath, shown, processors);
}
