#pragma once
// Handle ownership and short waits for the platform tests.
#include <utility>

#include "platform/win32.h"

// Waits that normally return at once; the limit only keeps a broken build from hanging.
inline constexpr DWORD promptly = 5000;
// How long a wait must stay unsatisfied for the tests to call a handle not signalled.
inline constexpr DWORD briefly = 200;

// Closes a kernel handle at the end of a scope.
class OwnedHandle {
  public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE owned) : handle(owned) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    OwnedHandle(OwnedHandle&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
    ~OwnedHandle() {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }

    HANDLE get() const { return handle; }
    HANDLE release() { return std::exchange(handle, nullptr); }

  private:
    HANDLE handle = nullptr;
};

inline OwnedHandle manualResetEvent(bool signalled = false) {
    return OwnedHandle(CreateEventW(nullptr, TRUE, signalled ? TRUE : FALSE, nullptr));
}

inline OwnedHandle autoResetEvent(bool signalled = false) {
    return OwnedHandle(CreateEventW(nullptr, FALSE, signalled ? TRUE : FALSE, nullptr));
}
