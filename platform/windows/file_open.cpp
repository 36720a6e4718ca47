#include "platform/file_open.h"

#include <fcntl.h>
#include <io.h>

#include "platform/win32.h"

std::FILE* openSharedRead(const std::string& path) {
    // Deny-none sharing means delete sharing too: _fsopen's _SH_DENYNO leaves it out, and then the
    // profile's writer cannot replace the file (write a new one, rename it over) while we read.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
