#pragma once
// A hang names itself: when one test runs longer than its limit, every thread of the test binary
// prints its stack to standard error from inside the process (a debugger may not be allowed to
// attach), and the binary ends with status 124, as `timeout` would.

#include <chrono>

namespace dh {

// Watches every test that starts from now on. The limit is DH_TEST_WATCHDOG_SECONDS when set,
// else `limit`. Call once, after testing::InitGoogleTest.
void InstallTestWatchdog(std::chrono::seconds limit = std::chrono::seconds(100));

// Every thread's stack, now, to standard error; threads that do not answer within a second are
// named as such.
void PrintEveryThreadsStack();

}  // namespace dh
