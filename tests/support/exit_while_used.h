// Ends the process while another thread still uses a piece of process-wide state, as the
// program does when its window closes while its workers run. Meant as the statement of a death
// test that expects exit code 0: under the sanitizers, state that the exit destroys under the
// thread is reported and the code changes. Test-only.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

namespace quillon::test {

[[noreturn]] inline void exit_while_used(std::function<void()> use) {
  static std::atomic<bool> used{false};  // the thread may still read it after exit's destructors
  std::thread([use = std::move(use)] {
    for (;;) {
      use();
      used.store(true);
    }
  }).detach();
  while (!used.load()) std::this_thread::yield();
  std::exit(0);
}

// Runs the death test in a fresh process of its own: the test binary's other threads stay out.
inline void use_threadsafe_death_tests() {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
}

}  // namespace quillon::test
