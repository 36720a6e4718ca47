#include "platform/file_open.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>

#include "platform/win32.h"

namespace {

// Longest wait for one read of a file on disk. A profile is a few hundred bytes, which a local
// disk gives in well under this even when cold; a share that has stalled does not.
constexpr DWORD longestReadWaitMs = 40;

// Deny-none sharing means delete sharing too: _fsopen's _SH_DENYNO leaves it out, and then the
// profile's writer cannot replace the file (write a new one, rename it over) while we read.
constexpr DWORD shareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Paths are UTF-8: the tool hands on what a person typed ("C:\\Users\\Zoë\\..."), which the ANSI
// functions would read in the code page of the system. A path of more than the longest a
// Windows path can be, or one that is not UTF-8, opens nothing. No allocation: the effect opens
// its profile through this on its watch thread.
constexpr int longestPath = 32768;

HANDLE openWide(const std::string& path, DWORD flags) {
    wchar_t wide[longestPath];
    const int size = static_cast<int>(std::min<std::size_t>(path.size(), longestPath));
    const int length = path.size() >= longestPath
                           ? 0
                           : MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size,
                                                 wide, longestPath - 1);
    if (length <= 0 && !path.empty()) return INVALID_HANDLE_VALUE;
    wide[length] = L'\0';
    return CreateFileW(wide, GENERIC_READ, shareEverything, nullptr, OPEN_EXISTING, flags, nullptr);
}

// The handle's owner, for the paths that end early.
struct Handle {
    HANDLE value;
    ~Handle() {
        if (value != nullptr && value != INVALID_HANDLE_VALUE) CloseHandle(value);
    }
};

}  // namespace

std::FILE* openSharedRead(const std::string& path) {
    HANDLE handle = openWide(path, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    // Only a file on disk reads like a file: a pipe or a device could block the reader.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return nullptr;
    }
    const int descriptor =
        _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor == -1) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(descriptor, "rb");
    if (file == nullptr) _close(descriptor);  // closes the handle with it
    return file;
}

// Windows has no non-blocking read of a file; the nearest it allows is an overlapped read that
// we stop waiting for and cancel. What a stalled share can still do: hold up CreateFileW itself
// (opening a file on a share that no longer answers waits for the redirector), and hold up the
// cancelled read until the redirector lets go of it, since its buffer must outlive it. Both end
// when the redirector gives up on the server; neither waits for the file's writer.
bool readSharedFile(const std::string& path, std::size_t maxBytes, std::string& contents) {
    contents.clear();
    Handle file{openWide(path, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED)};
    if (file.value == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    if (GetFileType(file.value) != FILE_TYPE_DISK || !GetFileSizeEx(file.value, &size))
        return false;
    const std::size_t wanted = static_cast<ULONGLONG>(size.QuadPart) < maxBytes
                                   ? static_cast<std::size_t>(size.QuadPart)
                                   : maxBytes;
    contents.resize(wanted);
    Handle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    if (done.value == nullptr) {
        contents.clear();
        return true;
    }
    std::size_t got = 0;
    while (got < wanted) {
        OVERLAPPED request{};
        request.Offset = static_cast<DWORD>(got);
        request.OffsetHigh = static_cast<DWORD>(static_cast<ULONGLONG>(got) >> 32);
        request.hEvent = done.value;
        const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(wanted - got, 1u << 20));
        DWORD read = 0;
        if (!ReadFile(file.value, contents.data() + got, asked, nullptr, &request)) {
            if (GetLastError() != ERROR_IO_PENDING) break;
            if (WaitForSingleObject(done.value, longestReadWaitMs) != WAIT_OBJECT_0)
                CancelIoEx(file.value, &request);
        }
        // Waits for the read's end, cancelled or not: its buffer is ours again only then.
        if (!GetOverlappedResult(file.value, &request, &read, TRUE) || read == 0) break;
        got += read;
    }
    contents.resize(got);
    return true;
}
