// Ends a test binary whose server is still at work once its tests are done (connections being
// served, pool jobs making WebRTC sessions) as the program itself ends: once the run has been
// reported, with its status and without the exit handlers, which would tear down the libraries'
// state (OpenSSL's among it) beneath those threads. Under AddressSanitizer the leak check runs
// first, as it would at exit. Test-only; include it in one file of the binary.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace quillon::test {

class ExitAtEnd : public ::testing::EmptyTestEventListener {
 public:
  void OnTestProgramEnd(const ::testing::UnitTest& run) override {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(run.Passed() ? 0 : 1);
  }
};

// Listens after gtest's own printer, so the summary is out before the end.
inline const bool kExitAtEnd = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ExitAtEnd);
  return true;
}();

}  // namespace quillon::test
