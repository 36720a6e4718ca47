#include "platform/posix/fault_injection.h"

#include <array>
#include <atomic>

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
    std::int64_t left = p.countdown.load(std::memory_order_relaxed);
    while (left > 0) {
        // The last one stays at 1 while every later call is to fail as well.
        const std::int64_t next = left == 1 && p.every.load() ? 1 : left - 1;
        if (p.countdown.compare_exchange_weak(left, next)) {
            if (left != 1) return false;
            p.failed.fetch_add(1);
            return true;
        }
    }
    return false;
}
