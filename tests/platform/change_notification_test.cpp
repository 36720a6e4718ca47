/*
 * Runs the folder change calls against real temporary folders and checks when a handle becomes
 * signalled, when it stays quiet and which error a refused call leaves. A test starts a watch,
 * makes one change and waits on the handle. The table-driven part prepares its files before the
 * change, so a signal can be put down to that change. A wait leaves the handle signalled, so tests
 * that expect a second signal must re-arm it first, mostly through settle(). Folders live in a
 * TemporaryFolder that is deleted with the fixture, and ChangeHandle closes the watch when it goes
 * out of scope.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/posix/utf16.h"
#include "tests/platform/platform_test_support.h"
#include "tests/support/private_drive_c.h"

namespace {

namespace fs = std::filesystem;

constexpr DWORD fileName = FILE_NOTIFY_CHANGE_FILE_NAME;
constexpr DWORD dirName = FILE_NOTIFY_CHANGE_DIR_NAME;
constexpr DWORD lastWrite = FILE_NOTIFY_CHANGE_LAST_WRITE;
constexpr DWORD size = FILE_NOTIFY_CHANGE_SIZE;
constexpr DWORD attributes = FILE_NOTIFY_CHANGE_ATTRIBUTES;
// What the profile watcher asks for.
constexpr DWORD profileFilter = fileName | lastWrite;

// Owns a change notification handle.
class ChangeHandle {
  public:
    // Accepts INVALID_HANDLE_VALUE too, so the result of a refused watch can be wrapped and then
    // inspected through get().
    explicit ChangeHandle(HANDLE owned) : handle(owned) {}
    // A copy would close the same handle a second time. watch() can still return one by value,
    // because the returned temporary is built directly in the caller's variable.
    ChangeHandle(const ChangeHandle&) = delete;
    ChangeHandle& operator=(const ChangeHandle&) = delete;
    ~ChangeHandle() {
        if (handle != INVALID_HANDLE_VALUE) FindCloseChangeNotification(handle);
    }
    HANDLE get() const { return handle; }

    // Returns as soon as the handle is signalled and uses up the whole timeout only on failure.
    // The wait does not re-arm, so a second call without FindNextChangeNotification sees the same
    // signal.
    bool signalledPromptly() const {
        return WaitForSingleObject(handle, promptly) == WAIT_OBJECT_0;
    }
    // A passing check costs the full wait, since silence can only be shown by letting the time run
    // out.
    bool quietForAWhile() const { return WaitForSingleObject(handle, briefly) == WAIT_TIMEOUT; }
    // Re-arms until the changes made so far have all been reported.
    void settle() const {
        // One file operation can arrive as several reports, such as a creation followed by a
        // write, so a single re-arm may be signalled again at once. The loop ends at the first
        // quiet wait. After 20 busy rounds it gives up without failing, which is why callers check
        // the state themselves afterwards.
        for (int attempt = 0; attempt < 20; ++attempt) {
            FindNextChangeNotification(handle);
            if (quietForAWhile()) return;
        }
    }

  private:
    HANDLE handle;
};

// Takes the folder as UTF-8 and converts it for the wide call. On refusal the returned object
// holds INVALID_HANDLE_VALUE and the reason is left in GetLastError().
ChangeHandle watch(const fs::path& folder, bool subtree, DWORD filter) {
    return ChangeHandle(FindFirstChangeNotificationW(utf16FromUtf8(folder.string()).c_str(),
                                                     subtree ? TRUE : FALSE, filter));
}

// Append mode creates a missing file and extends an existing one, so this one helper serves both
// creation and writing. The stream is a temporary, so the text is flushed and the file closed
// before the function returns.
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::app) << text;
}

class TemporaryFolder {
  public:
    TemporaryFolder() {
        // mkdtemp replaces the six X characters in place, so pattern holds the real name
        // afterwards. If it fails, path stays empty, and tests check for that before they use it.
        std::string pattern = (fs::temp_directory_path() / "velomar-platform-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TemporaryFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    fs::path path;
};

// Says where the change happens and whether that folder is there when the watch starts. A
// laterSubfolder is made afterwards, so the watch has to pick it up while running.
enum class Where { watchedFolder, existingSubfolder, laterSubfolder };

// One row of the table: prepare sets up what the change needs and must not count as a signal,
// change is the single operation under test, and signals is the expected outcome.
struct ChangeCase {
    const char* name;
    DWORD filter;
    bool subtree;
    Where where;
    void (*prepare)(const fs::path& folder);
    void (*change)(const fs::path& folder);
    bool signals;
};

// Stands in for prepare when the change needs no file to be there already.
void nothing(const fs::path&) {}
// Makes the file that the append, rename, delete, mode and touch changes work on, so a row using
// one of those must name this as its prepare step.
void makeExistingFile(const fs::path& folder) {
    writeFile(folder / "existing.txt", "60\n");
}
void createFile(const fs::path& folder) {
    writeFile(folder / "configuration.txt", "18\n");
}
void appendToFile(const fs::path& folder) {
    writeFile(folder / "existing.txt", "more\n");
}
// Stays within one folder, so the watch sees both the old and the new name go by.
void renameFile(const fs::path& folder) {
    fs::rename(folder / "existing.txt", folder / "renamed.txt");
}
void deleteFile(const fs::path& folder) {
    fs::remove(folder / "existing.txt");
}
void makeFolder(const fs::path& folder) {
    fs::create_directory(folder / "folder");
}
void changeMode(const fs::path& folder) {
    // A file made through ofstream has no execute bit whatever the umask, so owner_all (0700) is a
    // real change of mode.
    fs::permissions(folder / "existing.txt", fs::perms::owner_all);
}
// As touch does: both times set to now, which inotify reports as IN_ATTRIB (setting the
// last-write time alone arrives as IN_MODIFY).
void touchFile(const fs::path& folder) {
    // A touch that failed would look like a quiet watch and let a row expecting silence pass, so
    // it throws instead.
    if (::utimensat(AT_FDCWD, (folder / "existing.txt").c_str(), nullptr, 0) != 0)
        throw std::system_error(errno, std::generic_category(), "utimensat");
}

// The name becomes part of the test's name, so it must be unique in the table and made of letters
// and digits.
std::string caseName(const ::testing::TestParamInfo<ChangeCase>& info) {
    return info.param.name;
}
// Found by the test library through the argument's namespace; without it a failure would print the
// row as raw bytes.
void PrintTo(const ChangeCase& example, std::ostream* out) {
    *out << example.name;
}

class FolderChange : public ::testing::TestWithParam<ChangeCase> {
  protected:
    TemporaryFolder root;
};

// Each row runs in the order prepare, watch, check for silence, change, check the outcome. The
// check for silence in the middle ties any later signal to the change.
TEST_P(FolderChange, SignalsExactlyForChangesTheFilterAsksFor) {
    const ChangeCase& example = GetParam();
    ASSERT_FALSE(root.path.empty());
    fs::path folder = root.path;
    if (example.where == Where::existingSubfolder) {
        folder = root.path / "existing" / "deeper";
        fs::create_directories(folder);
    }
    // Done before the watch starts, so making the file is not itself a change to report. A later
    // subfolder does not exist yet and is prepared further down.
    if (example.where != Where::laterSubfolder) example.prepare(folder);

    const ChangeHandle notification = watch(root.path, example.subtree, example.filter);
    ASSERT_NE(notification.get(), INVALID_HANDLE_VALUE);
    if (example.where == Where::laterSubfolder) {
        folder = root.path / "later" / "deeper";
        // Makes two levels at once after the watch began, so the watch must also find the inner
        // folder, which may already exist by the time the outer one is noticed.
        fs::create_directories(folder);
        example.prepare(folder);
        // Making the folders and the file may have signalled the handle; this clears it so that
        // the change starts from a quiet state.
        notification.settle();
    }
    EXPECT_EQ(WaitForSingleObject(notification.get(), 0), WAIT_TIMEOUT)
        << "signalled before any change";

    example.change(folder);
    if (example.signals)
        EXPECT_TRUE(notification.signalledPromptly());
    else
        EXPECT_TRUE(notification.quietForAWhile());
}

// For example, RenameIgnoredByLastWriteFilter makes existing.txt, watches with lastWrite alone and
// renames the file: a name changed but no content did, so the handle must stay quiet. The same
// rename under profileFilter, which includes fileName, must signal. Rows that expect silence pair
// a change with a filter or scope that leaves it out.
const ChangeCase changeCases[] = {
    {"FileCreatedInFolder", profileFilter, true, Where::watchedFolder, nothing, createFile, true},
    {"FileWrittenInFolder", profileFilter, true, Where::watchedFolder, makeExistingFile,
     appendToFile, true},
    {"FileRenamedInFolder", profileFilter, true, Where::watchedFolder, makeExistingFile, renameFile,
     true},
    {"FileDeletedInFolder", profileFilter, true, Where::watchedFolder, makeExistingFile, deleteFile,
     true},
    {"FileCreatedInSubfolder", profileFilter, true, Where::existingSubfolder, nothing, createFile,
     true},
    {"FileWrittenInSubfolder", profileFilter, true, Where::existingSubfolder, makeExistingFile,
     appendToFile, true},
    {"FileRenamedInSubfolder", profileFilter, true, Where::existingSubfolder, makeExistingFile,
     renameFile, true},
    {"FileDeletedInSubfolder", profileFilter, true, Where::existingSubfolder, makeExistingFile,
     deleteFile, true},
    {"FileCreatedInLaterSubfolder", profileFilter, true, Where::laterSubfolder, nothing, createFile,
     true},
    {"FileWrittenInLaterSubfolder", profileFilter, true, Where::laterSubfolder, makeExistingFile,
     appendToFile, true},
    {"FileRenamedInLaterSubfolder", profileFilter, true, Where::laterSubfolder, makeExistingFile,
     renameFile, true},
    {"FileDeletedInLaterSubfolder", profileFilter, true, Where::laterSubfolder, makeExistingFile,
     deleteFile, true},
    {"SubfolderIgnoredWithoutSubtree", profileFilter, false, Where::existingSubfolder, nothing,
     createFile, false},
    {"WriteIgnoredByFileNameFilter", fileName, true, Where::watchedFolder, makeExistingFile,
     appendToFile, false},
    {"RenameIgnoredByLastWriteFilter", lastWrite, true, Where::watchedFolder, makeExistingFile,
     renameFile, false},
    {"FolderIgnoredByFileNameFilter", fileName, true, Where::watchedFolder, nothing, makeFolder,
     false},
    {"FileIgnoredByDirNameFilter", dirName, true, Where::watchedFolder, nothing, createFile, false},
    {"FolderSeenByDirNameFilter", dirName, true, Where::existingSubfolder, nothing, makeFolder,
     true},
    {"ModeIgnoredByFileNameFilter", fileName, true, Where::watchedFolder, makeExistingFile,
     changeMode, false},
    {"TouchSeenByProfileFilter", profileFilter, true, Where::watchedFolder, makeExistingFile,
     touchFile, true},
    {"TouchInSubfolderSeenByProfileFilter", profileFilter, true, Where::existingSubfolder,
     makeExistingFile, touchFile, true},
    {"TouchIgnoredByFileNameFilter", fileName, true, Where::watchedFolder, makeExistingFile,
     touchFile, false},
    {"ModeSeenByAttributesFilter", attributes, true, Where::watchedFolder, makeExistingFile,
     changeMode, true},
    {"AppendSeenBySizeFilter", size, false, Where::watchedFolder, makeExistingFile, appendToFile,
     true},
};

// Gives each row a test of its own with a fresh folder, named after the row, such as one ending in
// /FileCreatedInFolder.
INSTANTIATE_TEST_SUITE_P(Changes, FolderChange, ::testing::ValuesIn(changeCases), caseName);

class ChangeNotification : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running. With an empty root, paths such as
    // root.path / "sub" would become relative and land in the current directory.
    void SetUp() override { ASSERT_FALSE(root.path.empty()); }
    TemporaryFolder root;
};

TEST_F(ChangeNotification, StaysSignalledUntilRearmedAndRearmingWithNothingNewClearsIt) {
    const ChangeHandle notification = watch(root.path, true, profileFilter);
    createFile(root.path);
    ASSERT_TRUE(notification.signalledPromptly());
    EXPECT_EQ(WaitForSingleObject(notification.get(), 0), WAIT_OBJECT_0)
        << "a wait does not consume the change";
    notification.settle();
    EXPECT_EQ(WaitForSingleObject(notification.get(), 0), WAIT_TIMEOUT);
    // Writes a different file from the first change, so this is again a creation and not an
    // append.
    makeExistingFile(root.path);
    EXPECT_TRUE(notification.signalledPromptly()) << "re-armed, it signals the next change";
}

TEST_F(ChangeNotification, ChangesBeforeRearmingAreNotLost) {
    const ChangeHandle notification = watch(root.path, true, profileFilter);
    createFile(root.path);
    ASSERT_TRUE(notification.signalledPromptly());
    // Clears what createFile left behind, so that the next signal belongs to first.txt.
    notification.settle();

    writeFile(root.path / "first.txt", "1");
    ASSERT_TRUE(notification.signalledPromptly());
    // Made while the handle is still signalled for first.txt and before it is re-armed, which is
    // the gap in which a change could get lost.
    writeFile(root.path / "second.txt", "2");
    // Gives the change time to arrive while the handle is still signalled; without the pause the
    // assertion still holds, but could not catch a change lost before re-arming.
    Sleep(100);
    ASSERT_TRUE(FindNextChangeNotification(notification.get()));
    // Polls without waiting: re-arming itself must leave the handle signalled when a change is
    // already pending.
    EXPECT_EQ(WaitForSingleObject(notification.get(), 0), WAIT_OBJECT_0);
}

TEST_F(ChangeNotification, StopEventWinsOverAChangeInOneWait) {
    OwnedHandle stop = manualResetEvent();
    const ChangeHandle notification = watch(root.path, true, profileFilter);
    // Order matters here: a wait reports the lowest signalled index, so the stop event comes first
    // to take precedence over changes.
    const HANDLE handles[] = {stop.get(), notification.get()};
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_TIMEOUT);
    createFile(root.path);
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, promptly), WAIT_OBJECT_0 + 1);
    SetEvent(stop.get());
    // The notification was not re-armed and is still signalled, so both handles are ready and
    // index 0 must win.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, promptly), WAIT_OBJECT_0);
}

TEST_F(ChangeNotification, WatchesTheDriveCFolderForAWindowsPath) {
    const PrivateDriveC drive("watch");
    drive.makeProfileFolder();
    const ChangeHandle notification =
        watch("C://ProgramData//Velomar Workspace//", true, profileFilter);
    ASSERT_NE(notification.get(), INVALID_HANDLE_VALUE);
    createFile(drive.profileFolder());
    EXPECT_TRUE(notification.signalledPromptly());
}

TEST_F(ChangeNotification, AFolderRemovedAndMadeAgainIsStillWatched) {
    fs::create_directory(root.path / "sub");
    const ChangeHandle notification = watch(root.path, true, profileFilter);
    // The watch on the old folder ends with it, and a new folder of the same name is a different
    // one that has to be picked up afresh.
    fs::remove(root.path / "sub");
    notification.settle();
    fs::create_directory(root.path / "sub");
    // Clears anything reported while the folder came back, so the last signal can be put down to
    // the new file inside it.
    notification.settle();
    createFile(root.path / "sub");
    EXPECT_TRUE(notification.signalledPromptly());
}

TEST_F(ChangeNotification, AFolderMovedOutOfTheTreeIsNoLongerWatched) {
    const fs::path watched = root.path / "watched";
    fs::create_directories(watched / "sub");
    const ChangeHandle notification = watch(watched, true, profileFilter);
    // The target is outside the watched folder but still under root, so the move stays on one file
    // system and the folder is cleaned up with the rest.
    fs::rename(watched / "sub", root.path / "outside");
    notification.settle();
    // The folder itself still exists, so a watch that went on following it would signal here.
    createFile(root.path / "outside");
    EXPECT_TRUE(notification.quietForAWhile());
}

// As Windows reports a watched folder that goes: its deletion (its parent's included) completes
// the notification and every later request fails with access denied; its being moved or renamed
// is not reported to it at all, and the watch goes on following the folder wherever it went, not
// whatever now stands at its name.
TEST_F(ChangeNotification, AWatchedFolderDeletedFailsTheWatchAndOneMovedAsideTakesItAlong) {
    const fs::path parent = root.path / "ProgramData";
    const fs::path watched = parent / "Velomar Workspace";
    const fs::path aside = root.path / "aside";
    const fs::path elsewhere = root.path / "elsewhere";
    struct FolderGoes {
        const char* name;
        // The operations capture the paths above by reference, which a plain function pointer as
        // in ChangeCase could not do.
        std::function<void()> operation;
        bool reported;
        // Where a new file still signals the watch afterwards, when it is not lost.
        fs::path stillWatched;
    };
    // Rows that are reported leave stillWatched empty because the loop moves on before reading it.
    // When the parent is moved to aside, the watched folder keeps its own name beneath it, hence
    // aside / "Velomar Workspace".
    const FolderGoes cases[] = {
        {"deleted", [&] { fs::remove_all(watched); }, true, {}},
        {"deleted and made again",
         [&] {
             fs::remove_all(watched);
             fs::create_directories(watched);
         },
         true,
         {}},
        {"its parent deleted and made again",
         [&] {
             fs::remove_all(parent);
             fs::create_directories(watched);
         },
         true,
         {}},
        {"moved aside and replaced",
         [&] {
             fs::rename(watched, aside);
             fs::create_directories(watched);
         },
         false, aside},
        {"moved aside and replaced by a link",
         [&] {
             fs::rename(watched, aside);
             fs::create_directories(elsewhere);
             fs::create_directory_symlink(elsewhere, watched);
         },
         false, aside},
        {"its parent moved aside and replaced",
         [&] {
             fs::rename(parent, aside);
             fs::create_directories(watched);
         },
         false, aside / "Velomar Workspace"},
    };
    for (const FolderGoes& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, and paths that do not exist are no error. Where
        // watched was replaced by a link, the link is removed and not followed, so elsewhere is
        // listed separately.
        for (const fs::path& p : {parent, aside, elsewhere}) fs::remove_all(p);
        fs::create_directories(watched);
        writeFile(watched / "configuration.txt", "AGE\n30\n0\n");
        const ChangeHandle notification = watch(watched, true, profileFilter);
        ASSERT_NE(notification.get(), INVALID_HANDLE_VALUE);
        c.operation();
        if (c.reported) {
            EXPECT_TRUE(notification.signalledPromptly());
            // Whatever is left to report first, the watch then refuses to go on.
            bool refused = false;
            for (int attempt = 0; attempt < 20 && !refused; ++attempt) {
                // Reset before each attempt, so the error checked after the loop comes from the
                // refused call. A refusal ends the loop without another wait that might replace
                // it.
                SetLastError(0);
                refused = !FindNextChangeNotification(notification.get());
                // The re-arm was accepted, so this gives the next report time to arrive before
                // trying again; the result does not matter.
                if (!refused) notification.signalledPromptly();
            }
            EXPECT_TRUE(refused);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
            continue;
        }
        // A move is not meant to be reported, but this clears any signal so that the quiet check
        // below starts clean.
        notification.settle();
        EXPECT_TRUE(FindNextChangeNotification(notification.get()));
        // Goes by name, so it reaches the replacement folder, or elsewhere through the link, and
        // neither belongs to the watch.
        createFile(watched);
        EXPECT_TRUE(notification.quietForAWhile()) << "the new folder is not the one watched";
        // The moved folder still holds the configuration.txt written before the watch, so this
        // appends to it and is seen through lastWrite; in the replacement folder the same call
        // created a new file.
        createFile(c.stillWatched);
        EXPECT_TRUE(notification.signalledPromptly()) << "the watch follows the folder";
    }
}

TEST_F(ChangeNotification, MissingOrUnusableFoldersAreRefused) {
    writeFile(root.path / "plain.txt", "x");
    struct Refusal {
        const char* name;
        fs::path folder;
        DWORD filter;
        LONG error;
    };
    // The error depends on which part of the path is missing: with only the last part absent it is
    // ERROR_FILE_NOT_FOUND, while missing/deeper fails at an earlier part and gives
    // ERROR_PATH_NOT_FOUND.
    const Refusal refusals[] = {
        {"missing folder", root.path / "missing", profileFilter, ERROR_FILE_NOT_FOUND},
        {"missing parent", root.path / "missing" / "deeper", profileFilter, ERROR_PATH_NOT_FOUND},
        {"a file, not a folder", root.path / "plain.txt", profileFilter, ERROR_DIRECTORY},
        {"no filter", root.path, 0, ERROR_INVALID_PARAMETER},
        {"a filter bit not supported", root.path, 0x100, ERROR_INVALID_PARAMETER},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        // Keeps an error left by the previous row from satisfying the check below.
        SetLastError(0);
        const ChangeHandle notification = watch(refusal.folder, true, refusal.filter);
        EXPECT_EQ(notification.get(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(refusal.error));
    }
}

// Listing the directory opens a descriptor that is counted as well. It adds the same one to each
// call, so two results can be compared but neither is an exact count.
int openDescriptors() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        static_cast<void>(entry);
        ++count;
    }
    return count;
}

TEST_F(ChangeNotification, CloseStopsWatchingAndLeavesNoDescriptorOpen) {
    fs::create_directories(root.path / "a" / "b");
    // Taken before the watch exists, so whatever the watch opens has to be gone again for the
    // counts to match.
    const int before = openDescriptors();
    // Held as a bare handle because the test closes it itself and then goes on using the closed
    // value; a ChangeHandle would close it once more at the end.
    const HANDLE notification = FindFirstChangeNotificationW(
        utf16FromUtf8(root.path.string()).c_str(), TRUE, profileFilter);
    ASSERT_NE(notification, INVALID_HANDLE_VALUE);
    createFile(root.path / "a" / "b");
    ASSERT_EQ(WaitForSingleObject(notification, promptly), WAIT_OBJECT_0);

    EXPECT_TRUE(FindCloseChangeNotification(notification));
    createFile(root.path / "a");
    // The kernel's part of closing may finish a little later, off the caller's thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Polls until the count is back or two seconds have passed, and the check below then decides.
    while (openDescriptors() != before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(openDescriptors(), before);
    SetLastError(0);
    EXPECT_FALSE(FindCloseChangeNotification(notification));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(FindNextChangeNotification(notification));
    EXPECT_EQ(WaitForSingleObject(notification, 0), WAIT_FAILED);
}

TEST_F(ChangeNotification, ChangeCallsRefuseOtherKindsOfHandle) {
    OwnedHandle event = manualResetEvent();
    EXPECT_FALSE(FindNextChangeNotification(event.get()));
    EXPECT_FALSE(FindCloseChangeNotification(event.get()));
    // Shows that the refused close did not close the event after all.
    EXPECT_TRUE(SetEvent(event.get())) << "the event is still open";
}

}  // namespace
