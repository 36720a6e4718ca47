#include "tools/velomar/profile_reading.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "platform/file_open.h"
#include "tools/velomar/installed_profile.h"
#include "tools/velomar/tool_failure.h"

namespace {

// What the effect does when its profile cannot be read.
constexpr char effectOnMalformedProfile[] =
    "the effect would not use it: locking sets every channel up for no hearing loss, "
    "a reload keeps the set-up it had";

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Lines 1 to 3 as the effect's reader sees them: a CR before an LF is dropped (text mode), a last
// line without LF counts, and any read once the end was reached gives the previous line again.
std::array<std::string, 3> firstThreeLines(std::FILE* file) {
    std::array<std::string, 3> lines;
    std::string buffer;
    bool atEnd = file == nullptr;
    for (std::string& line : lines) {
        if (!atEnd) {
            std::string read;
            int c;
            while ((c = std::fgetc(file)) != EOF && c != '\n') read += static_cast<char>(c);
            if (c == EOF)
                atEnd = true;
            else if (!read.empty() && read.back() == '\r')
                read.pop_back();
            buffer = read;
        }
        line = buffer;
    }
    return lines;
}

// The line (2 or 3) whose conversion fails, found by converting the lines the reader saw.
int failingLine(const std::string& path, bool audiogram) {
    File file(openSharedRead(path));
    const std::array<std::string, 3> lines = firstThreeLines(file.get());
    try {
        if (audiogram)
            parseTwelveNumbers(lines[1]);
        else
            static_cast<void>(std::stoi(lines[1]));
    } catch (const std::logic_error&) {
        return 2;
    }
    return 3;
}

// The effect refuses a profile whose used levels (values 1-5 and 7-11 of line 2) are not finite.
void refuseLevelsNotFinite(const AudiogramLines& lines, const std::string& shownPath) {
    for (std::size_t i = 0; i < lines.line2.size(); ++i) {
        const bool used = i != 5 && i != 11;
        if (used && !std::isfinite(lines.line2[i]))
            throw badInput(shownPath + " line 2: value " + std::to_string(i + 1) +
                           " is not a finite hearing level (" + effectOnMalformedProfile + ")");
    }
}

ProfileReading readWithEffectReader(const std::string& readerPath, const std::string& shownPath) {
    ProfileReading reading;
    reading.source = shownPath;
    const bool audiogram = isAudiogramProfile(readerPath);
    try {
        if (audiogram) {
            reading.audiogram = readAudiogram(readerPath);
            reading.form = ProfileForm::audiogram;
            refuseLevelsNotFinite(reading.audiogram, shownPath);
        } else {
            reading.age = readAgeProfile(readerPath).age;
            reading.form = ProfileForm::age;
        }
    } catch (const std::logic_error& error) {
        throw badInput(shownPath + " line " + std::to_string(failingLine(readerPath, audiogram)) +
                       ": " + error.what() + " (" + effectOnMalformedProfile + ")");
    }
    return reading;
}

}  // namespace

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

ProfileReading readProfileFile(const std::string& path) {
    if (File file{openSharedRead(path)}; !file) throw badInput(path + ": cannot open the profile");
    return readWithEffectReader(path, path);
}

ProfileReading readInstalledProfile() {
    const std::string shown = installedProfileFile();
    if (File file{openSharedRead(profilePath)}; !file) {
        ProfileReading none;
        none.source = shown;
        return none;
    }
    return readWithEffectReader(profilePath, shown);
}
