#pragma once
// Faults of the platform on demand, for the effect's calls: the test executable is linked with
// the platform's functions wrapped (see CMakeLists.txt), so these counters decide.
#include <atomic>

namespace faults {
// Each call that finds a count above zero takes one and fails.
extern std::atomic<int> createEventFailures;
extern std::atomic<int> createThreadFailures;
extern std::atomic<int> twoHandleWaitFailures;  // WaitForMultipleObjects on two handles
// Thread routines started through CreateThread that have not returned yet.
extern std::atomic<int> runningThreads;
// FindNextChangeNotification calls so far: the watcher re-arms after each change it sees.
extern std::atomic<int> rearms;
}  // namespace faults
