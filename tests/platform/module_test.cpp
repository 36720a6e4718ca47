/*
 * Checks how a module handle is turned into a file name and that a loaded library's DllMain is
 * told of its loading and unloading. Names are compared with what realpath gives for the same
 * file. The last test loads the probe library, looks up its exported functions by name and
 * registers recordNotification, which collects the calls in a global list.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix/utf16.h"
#include "platform/win32.h"

namespace {

// realpath allocates the result, which must be freed here. On failure it returns null, which free
// accepts, and the result is an empty string.
std::string realPath(const char* path) {
    char* resolved = ::realpath(path, nullptr);
    std::string result = resolved != nullptr ? resolved : "";
    std::free(resolved);
    return result;
}

// Builds the string from the returned length, so a failed call that returns 0 gives an empty name.
std::string moduleFileName(HMODULE module) {
    std::vector<WCHAR> buffer(1024);
    const DWORD length =
        GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    return utf8FromUtf16(std::u16string(buffer.data(), length));
}

TEST(GetModuleFileName, NullNamesTheRunningProgram) {
    const std::string program = realPath("/proc/self/exe");
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(moduleFileName(nullptr), program);
}

TEST(GetModuleFileName, TruncatesToTheRoomGivenWithATerminatorAsWindowsDoes) {
    const std::u16string program = utf16FromUtf8(realPath("/proc/self/exe"));
    const auto length = static_cast<DWORD>(program.size());
    struct Room {
        DWORD size;
        DWORD returned;
        std::u16string text;
        bool insufficient;
    };
    // With a name of 20 characters, room for 21 holds it and its terminator. Room for 20 keeps 19
    // characters plus the terminator, returns 20 and sets the error; room for 1 leaves just the
    // terminator.
    const Room rooms[] = {
        {length + 5, length, program, false},
        {length + 1, length, program, false},
        {length, length, program.substr(0, length - 1), true},
        {1, 1, u"", true},
    };
    for (const Room& room : rooms) {
        SCOPED_TRACE(room.size);
        // The extra element lies past the room given and shows any overrun.
        std::vector<WCHAR> buffer(room.size + 1, u'#');
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), room.size), room.returned);
        EXPECT_EQ(std::u16string(buffer.data()), room.text);
        EXPECT_EQ(buffer[room.size], u'#') << "nothing is written past the room given";
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(room.insufficient ? ERROR_INSUFFICIENT_BUFFER
                                                                       : ERROR_SUCCESS));
    }
}

TEST(GetModuleFileName, AnAddressOutsideEveryModuleIsNotFound) {
    WCHAR buffer[16];
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(std::uintptr_t{16}), buffer, 16), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

struct Notification {
    HINSTANCE module;
    DWORD reason;
};
// Global because the observer is a plain function pointer and cannot carry a list with it.
std::vector<Notification> notifications;

void recordNotification(HINSTANCE module, DWORD reason) {
    notifications.push_back({module, reason});
}

TEST(DllMainGlue, AttachesOnLoadWithAHandleNamingTheLibraryAndDetachesOnUnload) {
    void* library = dlopen(VELOMAR_DLL_MAIN_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto attachedModule = reinterpret_cast<HINSTANCE (*)()>(dlsym(library, "probeAttachedModule"));
    auto attachCalls = reinterpret_cast<int (*)()>(dlsym(library, "probeAttachCalls"));
    auto observe =
        reinterpret_cast<void (*)(void (*)(HINSTANCE, DWORD))>(dlsym(library, "probeObserve"));
    ASSERT_TRUE(attachedModule != nullptr && attachCalls != nullptr && observe != nullptr);

    // Read before unloading, since the looked-up functions must not be called after dlclose.
    const HINSTANCE module = attachedModule();
    EXPECT_EQ(attachCalls(), 1);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(moduleFileName(module), realPath(VELOMAR_DLL_MAIN_PROBE));

    // Registered after loading, so the list should hold the detach alone.
    notifications.clear();
    observe(recordNotification);
    ASSERT_EQ(dlclose(library), 0);
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].module, module);
    EXPECT_EQ(notifications[0].reason, DLL_PROCESS_DETACH);
}

}  // namespace
