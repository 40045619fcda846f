// Waiting in a test for something that another thread or process brings about.
//
// eventually() asks `done` again every few milliseconds until it holds or `limit` has passed,
// and gives its last answer. The limit is where a test gives up, not what it measures: it is long,
// so that a loaded machine only makes a test slower, never makes it fail.
#pragma once

#include <chrono>
#include <thread>

namespace quillon::test {

template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  using Clock = std::chrono::steady_clock;
  for (const auto end = Clock::now() + limit; Clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
    if (done()) return true;
  }
  return done();
}

}  // namespace quillon::test
