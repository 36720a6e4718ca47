#pragma once
#include <functional>
#include <string>
#include <string_view>

// The one way the tool writes a file: whole, to a temporary file of a unique name beside the
// target (a name that fits the name limit however long the target's is), flushed, and renamed
// over the target in one step, the folder flushed after it, so that a reader sees the old file or
// the new one and never part of one, and a failed write leaves the old one as it was.
// - An existing target that is not a regular file (a folder, a pipe, a device) is refused: a
//   rename would replace it with a regular file.
// - A symlink's target is written and the link stays.
// - An existing file that is not of the kind this verb writes (isOurs says no) is kept beside it
//   as NAME.bak before it is replaced, and the writer says so.
// - A replaced file keeps its mode; a new one gets newFileMode less the umask.
struct FileWrite {
    // Whether the existing regular file at path is one of ours, to be replaced without a copy.
    // Empty: every existing file is.
    std::function<bool(const std::string& path)> isOurs;
    bool createFolders = false;   // make missing folders on the way
    std::string temporaryFolder;  // where the temporary file goes; empty: the target's folder
    unsigned newFileMode = 0666;
    // On Windows, the file whose access list the written file gets; empty: the target's.
    std::string accessLike;
};

// What a write did besides writing.
struct FileWritten {
    std::string path;    // the regular file written (a symlink's target)
    std::string backup;  // the foreign file kept, or empty

    // "kept the earlier NAME, not written by velomar, as NAME.bak", or empty.
    std::string backupNote() const;
};

// Writes text as the file typed. Throws ToolFailure: bad usage for a target that is not a
// regular file, bad input naming typed and the failing step otherwise.
FileWritten writeFileWhole(const std::string& typed, std::string_view text, const FileWrite& how);

// The same write for a writer that fills the file itself (a sound file library, a plotting
// library): the target is checked and the temporary file made at construction; commit puts it in
// place. Destroyed uncommitted, it removes the temporary file and leaves the target alone.
class ReplacedFile {
  public:
    ReplacedFile(const std::string& typed, const FileWrite& how);
    ~ReplacedFile();
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    int descriptor() const { return fileDescriptor; }  // the temporary file, open for writing
    const std::string& temporaryPath() const { return temporary; }
    const std::string& target() const { return written.path; }

    void write(std::string_view bytes);
    // Flushes, closes, keeps a foreign target as NAME.bak, renames, flushes the folder.
    FileWritten commit();

  private:
    std::string typed;
    FileWrite how;
    FileWritten written;
    std::string temporary;
    int fileDescriptor = -1;
    bool committed = false;
};
