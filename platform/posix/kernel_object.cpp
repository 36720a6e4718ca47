#include "platform/posix/kernel_object.h"

#include <new>
#include <unordered_map>

#include "platform/posix/folder_watch.h"

namespace {

struct HandleTable {
    std::mutex lock;
    std::condition_variable signalled;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
    // Handle values grow and are never reused, so a stale handle can never reach a newer object.
    std::uintptr_t nextHandle = 4;
};

// Never destroyed: threads that outlive main may still signal their objects while exiting.
HandleTable& handleTable() {
    static auto* table = new HandleTable;
    return *table;
}

}  // namespace

KernelObject::KernelObject(Kind objectKind) : kind(objectKind) {}

KernelObject::~KernelObject() {
    watch.reset();
    if (thread.joinable()) {
        // The thread itself drops the last reference when its handle was closed before it ended.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
}

std::mutex& kernelLock() {
    return handleTable().lock;
}

std::condition_variable& kernelSignalled() {
    return handleTable().signalled;
}

std::shared_ptr<KernelObject> newKernelObject(KernelObject::Kind kind) {
    try {
        return std::make_shared<KernelObject>(kind);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

HANDLE openHandle(std::shared_ptr<KernelObject> object) {
    HandleTable& table = handleTable();
    std::lock_guard guard(table.lock);
    try {
        const std::uintptr_t value = table.nextHandle;
        table.objects.emplace(value, std::move(object));
        table.nextHandle += 4;
        return reinterpret_cast<HANDLE>(value);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

std::shared_ptr<KernelObject> findObjectLocked(HANDLE handle) {
    HandleTable& table = handleTable();
    const auto found = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == table.objects.end() ? nullptr : found->second;
}

std::shared_ptr<KernelObject> closeHandleOf(HANDLE handle, const KernelObject::Kind* onlyKind) {
    HandleTable& table = handleTable();
    std::shared_ptr<KernelObject> object;
    {
        std::lock_guard guard(table.lock);
        const auto found = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
        if (found == table.objects.end() ||
            (onlyKind != nullptr && found->second->kind != *onlyKind))
            return nullptr;
        object = std::move(found->second);
        table.objects.erase(found);
    }
    // Outside the lock: the watch's reader thread takes it to signal, and stopping joins that
    // thread.
    if (object->watch) object->watch->stop();
    return object;
}

void signalLocked(KernelObject& object) {
    object.signalled = true;
    kernelSignalled().notify_all();
}

void noteChange(KernelObject& object) {
    std::lock_guard guard(kernelLock());
    if (object.signalled)
        object.changePending = true;
    else
        signalLocked(object);
}

void noteFolderGone(KernelObject& object) {
    std::lock_guard guard(kernelLock());
    object.folderGone = true;
    signalLocked(object);
}

BOOL CloseHandle(HANDLE hObject) {
    if (closeHandleOf(hObject, nullptr) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
