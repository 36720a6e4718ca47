/*
 * Puts a tried text into the installed profile file and keeps enough on disk to undo that after a
 * crash. The first apply takes the saved bytes, and each write of the profile comes after the
 * record that names it. putBack restores the saved bytes, while kept drops them or turns them into
 * a backup. The record carries its process id, by which recoverEarlier tells a running trial from
 * an abandoned one before restoring through the same putBackFrom as putBack. isActive, savedBytes
 * and tried describe one trial together, so a failed write in apply rolls them back.
 */
#include "tools/settings/profile_trial.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/file_open.h"
#include "profile/profile_place.h"
#include "tools/common/tool_failure.h"
#include "tools/files/backup_name.h"
#include "tools/files/file_writer.h"
#include "tools/files/installed_profile.h"
#include "tools/files/profile_file.h"
#include "tools/settings/process_liveness.h"

namespace {

namespace fs = std::filesystem;

constexpr char recordHeading[] = "velomar saved profile while trying";
// A saved file larger than this is no profile the effect reads; it is kept whole all the same.
constexpr std::size_t largestKept = 1u << 20;
constexpr std::size_t longestName = 255;

// Goes through u8string so that the bytes are read as UTF-8 on each platform, whatever its narrow
// encoding is.
fs::path pathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// The installed file's bytes, or none when there is no file. Throws when it is there but cannot
// be read whole.
std::optional<std::string> installedBytes() {
    std::error_code error;
    const fs::path file = pathOf(installedProfileFile());
    // symlink_status does not follow links, so a link that leads nowhere is not mistaken for a
    // missing file, which putting back would restore by deleting.
    if (fs::symlink_status(file, error).type() == fs::file_type::not_found) return std::nullopt;
    std::string bytes;
    // The size on disk must equal the count of bytes read, so that a partial read is not kept as
    // the saved profile.
    if (!readSharedFile(profilePath, largestKept + 1, bytes) ||
        fs::file_size(file, error) != bytes.size() || error)
        throw badInput(installedProfileFile() + ": cannot read the saved profile to keep it");
    if (bytes.size() > largestKept)
        throw badInput(installedProfileFile() +
                       ": the saved profile is larger than 1 MB, too large to keep while trying");
    return bytes;
}

// An empty file gives "saved 0" and a missing one "saved none"; the first is put back as an empty
// file, the second by removing the file.
std::string lengthLine(const char* name, const std::optional<std::string>& bytes) {
    return std::string(name) + " " + (bytes ? std::to_string(bytes->size()) : "none") + "\n";
}

}  // namespace

// The record: its heading, the process that keeps it, the saved file and the texts tried.
//   velomar saved profile while trying\n
//   process 1234\n
//   saved 57\n<57 bytes>\n        or  saved none\n
//   tried 60\n<60 bytes>\n        up to twice
struct ProfileTrial::Record {
    unsigned process = 0;
    std::optional<std::string> saved;
    std::vector<std::string> tried;

    static std::string text(unsigned process, const std::optional<std::string>& saved,
                            const std::vector<std::string>& tried) {
        std::string out = std::string(recordHeading) + "\nprocess " + std::to_string(process) +
                          "\n" + lengthLine("saved", saved);
        if (saved) out += *saved + "\n";
        // Each text goes in behind its byte count, so it may hold newlines or even lines that look
        // like the record's own.
        for (const std::string& text : tried) out += lengthLine("tried", text) + text + "\n";
        return out;
    }

    // False for anything that is not such a record, whole.
    bool parse(const std::string& text) {
        std::size_t at = 0;
        auto line = [&](std::string& out) {
            const std::size_t end = text.find('\n', at);
            if (end == std::string::npos) return false;
            out = text.substr(at, end - at);
            at = end + 1;
            return true;
        };
        // Eight digits at most keep the count below 100 million, so size + 1 cannot overflow. A
        // count of 57 needs 58 bytes left, the last of them the closing newline.
        auto bytes = [&](const std::string& count, std::string& out) {
            if (count.empty() || count.size() > 8 ||
                count.find_first_not_of("0123456789") != std::string::npos)
                return false;
            const std::size_t size = std::stoul(count);
            if (text.size() - at < size + 1 || text[at + size] != '\n') return false;
            out = text.substr(at, size);
            at += size + 1;
            return true;
        };
        std::string heading, owner, entry;
        // "process " takes 8 characters, so a line of 8 has no number, and the limit of 18 allows
        // ten digits, as many as the largest 32-bit id has.
        if (!line(heading) || heading != recordHeading || !line(owner) ||
            owner.rfind("process ", 0) != 0 || owner.size() > 18 ||
            owner.find_first_not_of("0123456789", 8) != std::string::npos || owner.size() == 8)
            return false;
        process = static_cast<unsigned>(std::stoul(owner.substr(8)));
        if (!line(entry) || entry.rfind("saved ", 0) != 0) return false;
        if (entry == "saved none") {
            saved.reset();
        } else {
            std::string kept;
            if (!bytes(entry.substr(6), kept)) return false;
            saved = std::move(kept);
        }
        // Whatever follows the saved part must be complete tried entries, two at most as apply
        // keeps them; any stray byte makes the whole record invalid.
        while (at < text.size()) {
            std::string one;
            if (tried.size() == 2 || !line(entry) || entry.rfind("tried ", 0) != 0 ||
                !bytes(entry.substr(6), one))
                return false;
            tried.push_back(std::move(one));
        }
        return true;
    }
};

ProfileTrial::ProfileTrial(std::string record) : record(std::move(record)) {}

// The name is built from the folder, not the file: a profile at /a/b/p gets the record
// /a/b.saved-while-trying.
std::string ProfileTrial::defaultRecord() {
    const fs::path folder = pathOf(installedProfileFile()).parent_path();
    const std::u8string name = (folder.filename().u8string() + u8".saved-while-trying");
    const std::u8string path = (folder.parent_path() / name).u8string();
    return std::string(path.begin(), path.end());
}

// Writes what savedBytes and tried hold at this moment, so apply updates both before calling it.
void ProfileTrial::writeRecord() const {
    FileWrite how;
    how.createFolders = true;
    how.newFileMode = 0600;  // hearing levels are the listener's own
    // On Windows the profile's own access list: who may read and replace the profile may read
    // and remove what it held.
    how.accessLike = installedProfileFile();
    writeFileWhole(record, Record::text(currentProcessId(), savedBytes, tried), how);
}

void ProfileTrial::removeRecord() const {
    std::error_code ignored;
    fs::remove(pathOf(record), ignored);
}

bool ProfileTrial::apply(const std::string& text) {
    if (isActive && !tried.empty() && tried.back() == text) return false;
    if (!isActive) {
        recoverEarlier();
        std::string left;
        // recoverEarlier removes a record it has dealt with and leaves one whose process still
        // runs, so a record that can still be read here belongs to another trial.
        if (readSharedFile(record, 1, left))
            throw badUsage("another velomar ui is trying a profile; end its trial there first");
        savedBytes = installedBytes();
        tried.clear();
    }
    std::vector<std::string> next = tried;
    next.push_back(text);
    // Two texts are needed because a crash can come before or after the file is replaced. After A
    // and B, trying C records B and C: the file holds B until the write and C after it.
    if (next.size() > 2) next.erase(next.begin());
    // The record first, so that whatever the file holds after a crash it names.
    std::swap(tried, next);
    try {
        writeRecord();
    } catch (...) {
        // The first swap left the former list in next, so swapping again restores it. The profile
        // has not been touched at this point.
        std::swap(tried, next);
        if (!isActive) savedBytes.reset();
        throw;
    }
    const bool wasActive = isActive;
    isActive = true;
    try {
        writeInstalledProfileAsIs(text);
    } catch (...) {
        // The file holds what it held, which the record names either way.
        std::swap(tried, next);
        // If the very first write fails there is no trial to go on with, so all of it is undone.
        // After a later failure the trial continues with the text tried before.
        if (!wasActive) {
            removeRecord();
            isActive = false;
            savedBytes.reset();
        }
        throw;
    }
    return true;
}

ProfileTrial::Ending ProfileTrial::putBackFrom(const std::optional<std::string>& saved,
                                               const std::vector<std::string>& triedTexts) {
    const std::optional<std::string> now = installedBytes();
    // Equality with the saved state counts too, including no file on both sides; the trial then
    // ends without a write. Any other content, or a file that has vanished although one was saved,
    // came from elsewhere.
    const bool stillTried = now == saved || (now && std::find(triedTexts.begin(), triedTexts.end(),
                                                              *now) != triedTexts.end());
    if (!stillTried) return Ending::changedElsewhere;
    if (now != saved) {
        if (saved) {
            writeInstalledProfileAsIs(*saved);
        } else {
            std::error_code error;
            fs::remove(pathOf(installedProfileFile()), error);
            if (error)
                throw badInput(installedProfileFile() +
                               ": cannot remove the tried profile: " + error.message());
        }
    }
    return Ending::putBack;
}

ProfileTrial::Ending ProfileTrial::putBack() {
    if (!isActive) return Ending::nothingTried;
    // Must succeed before the record goes: if it throws, the record and the members stay, so the
    // saved bytes are still there for another attempt.
    const Ending ending = putBackFrom(savedBytes, tried);
    removeRecord();
    isActive = false;
    savedBytes.reset();
    tried.clear();
    return ending;
}

std::string ProfileTrial::kept() {
    if (!isActive) return "";
    // The trial ends first, so that a backup that fails never leaves the saved file to come back
    // over the one just saved.
    const std::optional<std::string> earlier = std::move(savedBytes);
    removeRecord();
    isActive = false;
    // Moving from an optional leaves it engaged, so it has to be reset to count as empty.
    savedBytes.reset();
    tried.clear();
    if (!earlier || isProfileAsWritten(*earlier)) return "";
    const std::string installed = installedProfileFile();
    const fs::path file = pathOf(installed);
    const std::u8string name = file.filename().u8string();
    std::error_code error;
    // The backup takes the permission bits of the installed file; when they cannot be read, 0644
    // is used below.
    const auto mode = static_cast<unsigned>(fs::status(file, error).permissions()) & 0777u;
    std::string backup;
    keepBesideAs(installed, std::string(name.begin(), name.end()), longestName,
                 [&](const std::string& backupName) {
                     const fs::path path =
                         file.parent_path() / std::u8string(backupName.begin(), backupName.end());
                     std::error_code missing;
                     // False reports that the name is taken. A link counts as taken even if its
                     // target is missing, so the backup is not written through it.
                     if (fs::exists(fs::symlink_status(path, missing))) return false;
                     FileWrite how;
                     how.newFileMode = error ? 0644u : mode;
                     const std::u8string shown = path.u8string();
                     backup = std::string(shown.begin(), shown.end());
                     writeFileWhole(backup, *earlier, how);
                     return true;
                 });
    return backup;
}

ProfileTrial::Ending ProfileTrial::recoverEarlier() {
    std::string text;
    // The limit leaves room for three texts of the largest kept size, the saved one and two tried,
    // plus the lines around them.
    if (!readSharedFile(record, largestKept * 4, text)) return Ending::nothingTried;
    Record left;
    if (!left.parse(text)) {
        removeRecord();
        return Ending::nothingTried;
    }
    // A record with this process's own id is put back as well: ids are reused, so a crashed run
    // may have had the same one.
    if (left.process != currentProcessId() && processRuns(left.process))
        return Ending::nothingTried;
    const Ending ending = putBackFrom(left.saved, left.tried);
    removeRecord();
    return ending;
}
