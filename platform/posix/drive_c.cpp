/*
 * Turns paths on drive C into paths below a Linux folder taken from the environment. The wide
 * overloads convert to UTF-8 and end in the narrow one, which works on the text alone: it splits
 * the path, resolves the dots and appends what is left to the drive's folder.
 */
#include "platform/posix/drive_c.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/posix/utf16.h"

namespace {

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string homeFolder() {
    std::string home = environmentValue("HOME");
    if (!home.empty()) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // The entry's strings live in buffer, so pw_dir is copied into the returned string before
    // buffer goes away.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr)
        return found->pw_dir;
    return ".";
}

void dropTrailingSlashes(std::string& folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
}

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

// A bare "C:" counts, and so does "C:name", which is mapped as if it began at the drive's root.
bool isOnDriveC(std::string_view path) {
    return path.size() >= 2 && (path[0] == 'C' || path[0] == 'c') && path[1] == ':';
}

}  // namespace

std::string driveCFolder() {
    std::string folder = environmentValue("VELOMAR_DRIVE_C");
    if (folder.empty()) {
        // XDG asks for relative values to be ignored, as if the variable were unset.
        std::string dataHome = environmentValue("XDG_DATA_HOME");
        if (dataHome.empty() || dataHome.front() != '/') dataHome = homeFolder() + "/.local/share";
        dropTrailingSlashes(dataHome);
        folder = dataHome + "/velomar/drive_c";
    }
    dropTrailingSlashes(folder);
    return folder;
}

std::string mapDriveC(const std::string& path) {
    if (!isOnDriveC(path)) return path;

    std::vector<std::string_view> components;
    const std::string_view rest = std::string_view(path).substr(2);
    std::size_t start = 0;
    while (start < rest.size()) {
        if (isSeparator(rest[start])) {
            ++start;
            continue;
        }
        std::size_t end = start;
        while (end < rest.size() && !isSeparator(rest[end])) ++end;
        const std::string_view component = rest.substr(start, end - start);
        // For "C:\a\..\..\b" the first ".." removes a, the second finds nothing to remove, and
        // only b is left.
        if (component == "..") {
            if (!components.empty()) components.pop_back();
        } else if (component != ".") {
            components.push_back(component);
        }
        start = end;
    }

    std::string mapped = driveCFolder();
    // Each component brings its own slash, so a drive folder of "/" is emptied first; otherwise
    // "C:\a" would become "//a". With no components the slash added at the end restores it.
    if (mapped == "/") mapped.clear();
    for (const std::string_view component : components) {
        mapped += '/';
        mapped += component;
    }
    // A trailing separator names a folder; keep it so the mapped path says the same.
    if (components.empty() || isSeparator(rest.back())) mapped += '/';
    return mapped;
}

// A null path gives an empty string, not the drive's folder.
std::string mapDriveC(const WCHAR* path) {
    return path == nullptr ? std::string() : mapDriveC(utf8FromUtf16(path));
}

std::string mapDriveC(const std::u16string& path) {
    return mapDriveC(utf8FromUtf16(path));
}
