#pragma once
#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// The settings server's connections, each on a thread of its own up to a cap, so that a few slow
// or idle clients cannot take every worker and leave the page unanswered (a fixed pool of a few
// threads can be held by as many connections sending a byte every few seconds). Past the cap a
// connection waits for a thread. shutdown() waits for the running ones up to a bound: their
// sockets time out after the server's read timeout.
class ConnectionThreads : public httplib::TaskQueue {
  public:
    explicit ConnectionThreads(std::size_t cap) : shared(std::make_shared<Shared>(cap)) {}
    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

  private:
    // Held by every thread too, so that one left behind by shutdown() finds it still there.
    struct Shared {
        explicit Shared(std::size_t cap) : cap(cap) {}
        const std::size_t cap;
        std::mutex lock;
        std::condition_variable ended;
        std::deque<std::function<void()>> waiting;
        std::size_t running = 0;
    };
    static void run(const std::shared_ptr<Shared>& shared, std::function<void()> fn);

    std::shared_ptr<Shared> shared;
};
