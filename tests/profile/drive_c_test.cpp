/*
 * Tests how Windows paths on drive C become paths below a local folder, how shared files are
 * opened and read without blocking, and how both serve the profile functions that take no path.
 * The drive folder depends on environment variables, so each test that maps a path sets them
 * through ScopedVariable, which restores the old values when the scope ends. TempFolder supplies
 * real files, and an injected fault stands for a read whose data has not arrived.
 */
#include "platform/posix/drive_c.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_open.h"
#include "platform/posix/fault_injection.h"
#include "profile/profile_reader.h"
#include "tests/profile/temp_folder.h"

namespace {

// Sets or clears an environment variable for the life of the object, then puts it back.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name(name) {
        // The old value is copied before set runs, because setenv may invalidate the pointer that
        // getenv returned. A variable that was not set leaves previous empty, so the destructor
        // unsets it again.
        if (const char* old = std::getenv(name)) previous = old;
        set(value);
    }
    ~ScopedVariable() { set(previous); }
    // A copy would restore the variable a second time, at the wrong moment.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    void set(const std::optional<std::string>& value) {
        // No value unsets the variable, while an empty string sets it to empty text; the folder
        // cases need both.
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name;
    std::optional<std::string> previous;
};

struct MappingCase {
    std::string windowsPath;
    std::string linuxPath;
};

TEST(DriveC, WindowsPathsOnDriveCMapIntoTheDriveFolder) {
    ScopedVariable drive("VELOMAR_DRIVE_C", "/srv/drive");
    // Runs of either slash collapse into one, "." vanishes and ".." removes the folder before it
    // but stops at the drive's root, so "C:\..\..\etc\passwd" stays below /srv/drive. Three dots
    // are an ordinary name. A path that does not start with the single letter C and a colon comes
    // back unchanged, backslashes included.
    const std::vector<MappingCase> cases = {
        {"C://ProgramData//Velomar Workspace//configuration.txt",
         "/srv/drive/ProgramData/Velomar Workspace/configuration.txt"},
        {"C:\\ProgramData\\Velomar Workspace\\configuration.txt",
         "/srv/drive/ProgramData/Velomar Workspace/configuration.txt"},
        {"C://ProgramData//Velomar Workspace//", "/srv/drive/ProgramData/Velomar Workspace/"},
        {"c:/ProgramData/x.txt", "/srv/drive/ProgramData/x.txt"},
        {"C:\\\\a/\\/b\\\\", "/srv/drive/a/b/"},
        {"C:", "/srv/drive/"},
        {"C:\\", "/srv/drive/"},
        {"C:\\a\\.\\b", "/srv/drive/a/b"},
        {"C:\\a\\b\\..\\c", "/srv/drive/a/c"},
        {"C:\\..\\..\\etc\\passwd", "/srv/drive/etc/passwd"},
        {"C:\\a\\...\\b", "/srv/drive/a/.../b"},
        {"D:\\ProgramData\\x.txt", "D:\\ProgramData\\x.txt"},
        {"/tmp/profile.txt", "/tmp/profile.txt"},
        {"relative/profile.txt", "relative/profile.txt"},
        {"\\\\server\\share\\x", "\\\\server\\share\\x"},
        {"CC:\\x", "CC:\\x"},
        {"", ""},
    };
    for (const MappingCase& c : cases)
        EXPECT_EQ(mapDriveC(c.windowsPath), c.linuxPath) << c.windowsPath;
}

TEST(DriveC, WidePathsMapToUtf8) {
    ScopedVariable drive("VELOMAR_DRIVE_C", "/srv/drive");
    EXPECT_EQ(mapDriveC(u"C://ProgramData//Velomar Workspace//"),
              "/srv/drive/ProgramData/Velomar Workspace/");
    // U+00E9 becomes two bytes, and the surrogate pair of U+1F3B5 becomes one character of four
    // bytes.
    EXPECT_EQ(mapDriveC(std::u16string(u"C:\\Users\u00e9\\\U0001F3B5")),
              "/srv/drive/Users\xC3\xA9/\xF0\x9F\x8E\xB5");
    // A high surrogate followed by a plain letter becomes U+FFFD and the letter survives. The
    // expected literal is split because "b" would otherwise be read as another hex digit of \xBD.
    EXPECT_EQ(mapDriveC(std::u16string(u"C:\\a") + char16_t(0xD800) + u"b"),
              "/srv/drive/a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(mapDriveC(static_cast<const WCHAR*>(nullptr)), "");
}

struct FolderCase {
    const char* name;
    std::optional<std::string> driveC;
    std::optional<std::string> dataHome;
    std::string folder;
};

TEST(DriveC, FolderComesFromTheEnvironmentOnEveryCall) {
    ScopedVariable home("HOME", "/home/listener");
    // The drive's own variable comes first, then the data home, then the default below HOME. An
    // empty variable counts as unset, and so does a data home that is not an absolute path. Only
    // the last two sources get "/velomar/drive_c" appended.
    const std::vector<FolderCase> cases = {
        {"own variable wins", "/srv/drive", "/data", "/srv/drive"},
        {"own variable, trailing slash", "/srv/drive/", std::nullopt, "/srv/drive"},
        {"data home", std::nullopt, "/data", "/data/velomar/drive_c"},
        {"empty own variable counts as unset", "", "/data", "/data/velomar/drive_c"},
        {"default data home", std::nullopt, std::nullopt,
         "/home/listener/.local/share/velomar/drive_c"},
        {"empty data home", std::nullopt, "", "/home/listener/.local/share/velomar/drive_c"},
        {"relative data home is ignored", std::nullopt, "data",
         "/home/listener/.local/share/velomar/drive_c"},
    };
    for (const FolderCase& c : cases) {
        // Both variables change with each row, so a folder remembered from an earlier call would
        // fail here.
        ScopedVariable drive("VELOMAR_DRIVE_C", c.driveC);
        ScopedVariable dataHome("XDG_DATA_HOME", c.dataHome);
        EXPECT_EQ(driveCFolder(), c.folder) << c.name;
        EXPECT_EQ(mapDriveC("C:\\x"), c.folder + "/x") << c.name;
    }
}

TEST(OpenSharedRead, OpensRegularFilesOnly) {
    TempFolder folder;
    const std::string file = folder.write("file.txt", "data");
    const std::string pipe = folder.path("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

    std::FILE* opened = openSharedRead(file);
    ASSERT_NE(opened, nullptr);
    // Zero-filled and longer than the four bytes read, so the text is terminated when it becomes a
    // string.
    char bytes[8] = {};
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, opened), 4u);
    EXPECT_EQ(std::string(bytes), "data");
    std::fclose(opened);

    // A pipe without a writer would block a plain open for ever.
    for (const std::string& path : {folder.path(), folder.path("missing.txt"), pipe})
        EXPECT_EQ(openSharedRead(path), nullptr) << path;
}

TEST(ReadSharedFile, ReadsAtMostTheSizeTheFileReportsAndTheBoundAndNeverWaits) {
    TempFolder folder;
    const std::string file = folder.write("file.txt", "0123456789");
    const std::string pipe = folder.path("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string path;
        std::size_t maxBytes;
        bool opened;
        std::string contents;
    };
    const Case cases[] = {
        {"a whole file", file, 100, true, "0123456789"},
        {"a file longer than the bound", file, 4, true, "0123"},
        {"a bound of nothing", file, 0, true, ""},
        // Its size says 0 although it has lines: what the size says counts.
        {"a file of the kernel's that reports size 0", "/proc/self/status", 100, true, ""},
        {"a missing file", folder.path("missing.txt"), 100, false, ""},
        {"a folder", folder.path(), 100, false, ""},
        {"a pipe", pipe, 100, false, ""},
    };
    for (const Case& c : cases) {
        // The old text must be gone even when the file cannot be opened.
        std::string contents = "left over";
        EXPECT_EQ(readSharedFile(c.path, c.maxBytes, contents), c.opened) << c.name;
        EXPECT_EQ(contents, c.contents) << c.name;
    }

    // A regular file whose data is not there yet gives what it has at once: nothing.
    clearFaults();
    // The read runs on another thread, so that a read that blocks shows up as a missed time limit
    // instead of hanging the test here.
    failCallOf(FaultPoint::fileReadWaits, 1);
    std::string contents = "left over";
    std::future<bool> opened =
        std::async(std::launch::async, [&] { return readSharedFile(file, 100, contents); });
    const bool inTime = opened.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready;
    // Must come before get(): a read still waiting would otherwise never finish. For the same
    // reason the time limit is only checked after the release.
    releaseWaitingReads();
    EXPECT_TRUE(inTime) << "the read waited for data";
    EXPECT_TRUE(opened.get());
    // Shows that the read did reach the injected wait, so the result in time was not an accident.
    EXPECT_EQ(failedCallsOf(FaultPoint::fileReadWaits), 1);
    EXPECT_EQ(contents, "");
    clearFaults();
}

TEST(ProfilePath, OperationsWithoutAPathReadTheProfileOnTheMappedDrive) {
    TempFolder drive;
    ScopedVariable variable("VELOMAR_DRIVE_C", drive.path());
    const std::string relative = "ProgramData/Velomar Workspace/configuration.txt";

    // With no file on the drive yet, the form is not audiogram and the age read fails on its
    // missing number.
    EXPECT_FALSE(isAudiogramProfile());
    EXPECT_THROW(readAgeProfile(), std::invalid_argument);

    drive.write(relative, "AUDIOGRAM\r\n1 2 3 4 5 6 7 8 9 10 11 12\r\n0 0 0 0 0 0 0 0 0 0 0 0\r\n");
    EXPECT_TRUE(isAudiogramProfile());
    const AudiogramLines audiogram = readAudiogram();
    EXPECT_EQ(audiogram.line2[0], 1.0f);
    EXPECT_EQ(audiogram.line2[11], 12.0f);
    EXPECT_EQ(audiogram.line3[11], 0.0f);

    // Replaces the audiogram under the same path; the next calls must read the file afresh.
    drive.write(relative, "age\n67\n0\n");
    EXPECT_FALSE(isAudiogramProfile());
    const AgeLines age = readAgeProfile();
    EXPECT_EQ(age.age, 67);
    EXPECT_EQ(age.line3, 0);
}

}  // namespace
