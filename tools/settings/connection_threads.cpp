#include "tools/settings/connection_threads.h"

#include <chrono>
#include <thread>

namespace {

// What a shut-down server waits for its connections at most: longer than the read and idle
// timeouts, so that only a client trickling bytes is left behind when the program ends.
constexpr auto shutdownWait = std::chrono::seconds(5);

}  // namespace

void ConnectionThreads::enqueue(std::function<void()> fn) {
    std::unique_lock<std::mutex> guard(shared->lock);
    if (shared->running >= shared->cap) {
        shared->waiting.push_back(std::move(fn));
        return;
    }
    ++shared->running;
    guard.unlock();
    std::thread([s = shared, fn = std::move(fn)]() mutable { run(s, std::move(fn)); }).detach();
}

void ConnectionThreads::run(const std::shared_ptr<Shared>& s, std::function<void()> fn) {
    for (;;) {
        fn();
        std::unique_lock<std::mutex> guard(s->lock);
        if (s->waiting.empty()) {
            --s->running;
            s->ended.notify_all();
            return;
        }
        fn = std::move(s->waiting.front());
        s->waiting.pop_front();
    }
}

void ConnectionThreads::shutdown() {
    std::unique_lock<std::mutex> guard(shared->lock);
    shared->ended.wait_for(guard, shutdownWait,
                           [this] { return shared->running == 0 && shared->waiting.empty(); });
}
