#include "platform/posix/change_notification.h"

#include "platform/posix/drive_c.h"
#include "platform/posix/fault_injection.h"
#include "platform/posix/folder_watch.h"
#include "platform/posix/kernel_object.h"

namespace {

constexpr DWORD supportedFilters = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                   FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                   FILE_NOTIFY_CHANGE_LAST_WRITE;

constexpr KernelObject::Kind changeKind = KernelObject::Kind::changeNotification;

}  // namespace

HANDLE FindFirstChangeNotificationW(LPCWSTR lpPathName, BOOL bWatchSubtree, DWORD dwNotifyFilter) {
    // A filter bit that cannot be watched here fails at once rather than never signalling.
    if (lpPathName == nullptr || dwNotifyFilter == 0 || (dwNotifyFilter & ~supportedFilters) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string folder = mapDriveC(lpPathName);
    if (folder.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const std::shared_ptr<KernelObject> object = newKernelObject(changeKind);
    if (object == nullptr || callFails(FaultPoint::findFirstChangeNotification)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = ERROR_SUCCESS;
    KernelObject* signalled = object.get();
    // The watch is stopped, and its reader joined, before the object it signals can go away.
    object->watch = FolderWatch::start(
        folder, bWatchSubtree != FALSE, dwNotifyFilter, [signalled] { noteChange(*signalled); },
        [signalled] { noteFolderGone(*signalled); }, error);
    if (object->watch == nullptr) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE handle = openHandle(object);
    if (handle == nullptr) {
        object->watch->stop();
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

BOOL FindNextChangeNotification(HANDLE hChangeHandle) {
    if (callFails(FaultPoint::findNextChangeNotification)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard guard(kernelLock());
    const std::shared_ptr<KernelObject> object = findObjectLocked(hChangeHandle);
    if (object == nullptr || object->kind != changeKind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A folder deleted refuses further requests for its changes; Windows says access denied
    // (the folder's deletion is pending).
    if (object->folderGone) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Changes that came in since the handle was signalled are not lost: they signal it again.
    object->signalled = object->changePending;
    object->changePending = false;
    return TRUE;
}

BOOL FindCloseChangeNotification(HANDLE hChangeHandle) {
    if (closeHandleOf(hChangeHandle, &changeKind) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
