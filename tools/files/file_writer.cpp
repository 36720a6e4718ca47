/*
 * Finds backup names for the platform writers: keepBesideAs tries candidates in order and leaves
 * the copying to the caller's callback, and cutName makes room for the suffix.
 */
#include "tools/files/file_writer.h"

#include "tools/common/tool_failure.h"
#include "tools/files/backup_name.h"

namespace {

constexpr char backupSuffix[] = ".bak";
constexpr int mostBackups = 100;

}  // namespace

std::string cutName(const std::string& name, std::size_t size) {
    if (name.size() <= size) return name;
    // name[end] is the first byte dropped. While it is a UTF-8 continuation byte the cut would
    // split a character, so "aé" (3 bytes) cut to 2 gives "a".
    std::size_t end = size;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

std::string keepBesideAs(const std::string& typed, const std::string& name, std::size_t longestName,
                         const std::function<bool(const std::string& backupName)>& keep) {
    for (int n = 1; n <= mostBackups; ++n) {
        const std::string suffix =
            std::string(backupSuffix) + (n == 1 ? std::string() : "." + std::to_string(n));
        // longestName must be at least the suffix's length, or the unsigned subtraction wraps.
        // With 255, ".bak.2" leaves 249 bytes for the name.
        const std::string backup = cutName(name, longestName - suffix.size()) + suffix;
        if (keep(backup)) return backup;
    }
    throw badInput(typed + ": cannot keep the file there: " + std::to_string(mostBackups) +
                   " backups of it exist already");
}

std::string FileWritten::backupNote() const {
    if (backup.empty()) return "";
    return "kept the earlier " + path + ", not written by velomar, as " + backup;
}
