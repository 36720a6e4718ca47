/*
 * Keeps a countdown and counters for each fault point, armed through failCallOf and consumed by
 * callFails. The second half uses one such point to swap an opened descriptor for a duplicate of
 * an empty pipe's reading end, with one pipe shared by these reads until it is released.
 */
#include "platform/posix/fault_injection.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>

namespace {

struct Point {
    // Calls still to pass before the one that fails; 0 when disarmed.
    std::atomic<std::int64_t> countdown{0};
    std::atomic<bool> every{false};
    std::atomic<std::int64_t> failed{0};
    std::atomic<std::int64_t> calls{0};
};

std::array<Point, faultPointCount>& points() {
    static std::array<Point, faultPointCount> table;
    return table;
}

Point& pointOf(FaultPoint point) {
    return points()[static_cast<std::size_t>(point)];
}

}  // namespace

void failCallOf(FaultPoint point, std::int64_t nth, bool andEveryLater) {
    Point& p = pointOf(point);
    p.every.store(andEveryLater && nth > 0);
    p.countdown.store(nth > 0 ? nth : 0);
}

void clearFaults() {
    for (Point& p : points()) {
        p.countdown.store(0);
        p.every.store(false);
        p.failed.store(0);
        p.calls.store(0);
    }
}

std::int64_t failedCallsOf(FaultPoint point) {
    return pointOf(point).failed.load();
}

std::int64_t callsOf(FaultPoint point) {
    return pointOf(point).calls.load();
}

bool callFails(FaultPoint point) {
    Point& p = pointOf(point);
    p.calls.fetch_add(1, std::memory_order_relaxed);
    // With nth 3, two calls take the countdown from 3 to 1 and pass; the third finds 1, fails and
    // leaves 0, so later calls pass.
    std::int64_t left = p.countdown.load(std::memory_order_relaxed);
    while (left > 0) {
        // The last one stays at 1 while every later call is to fail as well.
        const std::int64_t next = left == 1 && p.every.load() ? 1 : left - 1;
        // A lost race reloads left and tries again, so two concurrent calls cannot use up the same
        // step of the countdown.
        if (p.countdown.compare_exchange_weak(left, next)) {
            if (left != 1) return false;
            p.failed.fetch_add(1);
            return true;
        }
    }
    return false;
}

namespace {

std::mutex waitingReadsLock;
int waitingReader = -1;
int waitingWriter = -1;

}  // namespace

int blockingReadInstead(int descriptor) {
    if (!callFails(FaultPoint::fileReadWaits)) return descriptor;
    std::lock_guard<std::mutex> guard(waitingReadsLock);
    if (waitingReader < 0) {
        int ends[2] = {-1, -1};
        if (pipe2(ends, O_CLOEXEC) != 0) return descriptor;
        waitingReader = ends[0];
        waitingWriter = ends[1];
    }
    const int flags = fcntl(descriptor, F_GETFL);
    // Duplicates share one open file description, so the flags set on this one also apply to
    // waitingReader and earlier duplicates.
    const int replacement = fcntl(waitingReader, F_DUPFD_CLOEXEC, 0);
    if (flags < 0 || replacement < 0 || fcntl(replacement, F_SETFL, flags) != 0) {
        if (replacement >= 0) close(replacement);
        return descriptor;
    }
    // Only now is the original given up; on the failures above the caller keeps it.
    close(descriptor);
    return replacement;
}

void releaseWaitingReads() {
    std::lock_guard<std::mutex> guard(waitingReadsLock);
    if (waitingWriter >= 0) close(waitingWriter);
    if (waitingReader >= 0) close(waitingReader);
    // Forgetting both ends lets the next waiting read create a new pipe.
    waitingWriter = -1;
    waitingReader = -1;
}
