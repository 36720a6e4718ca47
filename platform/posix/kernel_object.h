#pragma once
// The one object type behind every waitable HANDLE of the stand-in: events, threads and folder
// change notifications. All signalled states are guarded by one process-wide lock, and every
// change of them wakes every waiter, which then looks again at the handles it waits for.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/posix/kernel.h"

class FolderWatch;

struct KernelObject {
    enum class Kind { event, thread, changeNotification };

    explicit KernelObject(Kind objectKind);
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    ~KernelObject();

    const Kind kind;

    // Guarded by kernelLock().
    bool signalled = false;
    bool manualReset = true;     // false for an auto-reset event: a satisfied wait unsignals it
    bool changePending = false;  // a change arrived while signalled; re-arming signals again
    bool folderGone = false;     // the watched folder was deleted: re-arming fails
    DWORD exitCode = STILL_ACTIVE;

    // A thread object's thread; joined by the first wait that sees it end, or on destruction.
    std::thread thread;
    std::once_flag joinOnce;

    // A change notification's watch; stopped when its handle is closed.
    std::unique_ptr<FolderWatch> watch;
};

std::mutex& kernelLock();
// Notified, with kernelLock() held, whenever an object becomes signalled.
std::condition_variable& kernelSignalled();

// The single place kernel objects are made: null when memory runs out.
std::shared_ptr<KernelObject> newKernelObject(KernelObject::Kind kind);

// A new handle owning a reference to the object; null (ERROR_NOT_ENOUGH_MEMORY) on failure.
HANDLE openHandle(std::shared_ptr<KernelObject> object);
// The object behind a handle, or null; the caller holds kernelLock().
std::shared_ptr<KernelObject> findObjectLocked(HANDLE handle);
// Removes a handle of the given kind and stops what the object runs (its folder watch); the
// object itself lives on while waiters still hold it. Null when the handle is not open.
std::shared_ptr<KernelObject> closeHandleOf(HANDLE handle, const KernelObject::Kind* onlyKind);

// Signals the object and wakes its waiters; the caller holds kernelLock().
void signalLocked(KernelObject& object);
// Records a folder change: signals the object, or remembers the change if it already is.
void noteChange(KernelObject& object);
// Records that the watched folder was deleted: signals the object, and re-arming fails from now.
void noteFolderGone(KernelObject& object);
