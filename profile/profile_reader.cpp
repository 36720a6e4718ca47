#include "profile/profile_reader.h"

#include <new>
#include <optional>

#include "platform/file_open.h"
#include "profile/profile_parser.h"

namespace {

// The first maxBytes bytes of the file, or none when it cannot be opened (or held). Each read
// opens the file anew and closes it before it returns.
std::optional<std::string> fileBytes(const std::string& path, std::size_t maxBytes) {
    try {
        std::string bytes;
        if (!readSharedFile(path, maxBytes, bytes)) return std::nullopt;
        return bytes;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

ProfileBytes view(const std::optional<std::string>& bytes) {
    return bytes ? ProfileBytes(*bytes) : std::nullopt;
}

}  // namespace

bool isAudiogramProfile() {
    return isAudiogramProfile(profilePath);
}

bool isAudiogramProfile(const std::string& path) {
    return audiogramMarkerIn(view(fileBytes(path, profileMarkerBytes)));
}

AudiogramLines readAudiogram() {
    return readAudiogram(profilePath);
}

AudiogramLines readAudiogram(const std::string& path) {
    return audiogramLinesIn(view(fileBytes(path, maxProfileBytes)));
}

AgeLines readAgeProfile() {
    return readAgeProfile(profilePath);
}

AgeLines readAgeProfile(const std::string& path) {
    return ageLinesIn(view(fileBytes(path, maxProfileBytes)));
}

std::vector<ProfileWarning> profileWarnings(const std::string& path) {
    return profileWarningsIn(view(fileBytes(path, maxProfileBytes)));
}
