// Requests to end the program, watched in a child process of the test's own: its end reports each
// step on a pipe and goes on only when the test says so, and the test sees how the child ended.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "platform/end_requests.h"
#include "support/eventually.h"

namespace quillon::platform {
namespace {

class WatchingChild {
 public:
  // `ignored`: the signals that the child's starter left ignored.
  explicit WatchingChild(std::vector<int> ignored = {}) {
    int reports[2], steps[2];
    EXPECT_EQ(::pipe2(reports, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(steps, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(reports[0]);
      ::close(steps[1]);
      run(reports[1], steps[0], ignored);
    }
    ::close(reports[1]);
    ::close(steps[0]);
    reports_.reset(reports[0]);
    steps_.reset(steps[1]);
    EXPECT_EQ(next_report(), "watching");
  }
  ~WatchingChild() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void send(int signal) { ASSERT_EQ(::kill(pid_, signal), 0); }

  // Waits until the child has taken `signal` (it is no longer pending), so that what the test
  // does next comes after it.
  void taken(int signal) {
    EXPECT_TRUE(test::eventually([&] { return !pending(signal); })) << "signal " << signal;
  }

  // The next line the child's end reported; empty once the child has gone.
  std::string next_report() {
    std::string line;
    char c;
    while (::read(reports_.get(), &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

  void go_on() { ASSERT_EQ(::write(steps_.get(), "x", 1), 1); }

  // Requests the end with `signal` and lets it run until it has allowed an immediate end.
  void end_until_allowed(int signal) {
    send(signal);
    EXPECT_EQ(next_report(), "end " + std::to_string(signal));
    go_on();
    EXPECT_EQ(next_report(), "going on");
    EXPECT_EQ(next_report(), "allowed");
  }

  // The signal that ended the child, or -1 when something else did.
  int ending_signal() {
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    reaped_ = true;
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  }

 private:
  [[noreturn]] static void run(int reports, int steps, const std::vector<int>& ignored) {
    for (int signal : ignored) ::signal(signal, SIG_IGN);
    auto say = [reports](const std::string& line) {
      std::string text = line + "\n";
      (void)!::write(reports, text.data(), text.size());
    };
    auto wait_for_step = [steps] {
      char c;
      while (::read(steps, &c, 1) != 1) {
      }
    };
    watch_end_requests([=](EndRequest request) {
      say("end " + std::to_string(request.signal));
      wait_for_step();
      say("going on");
      allow_immediate_end();
      say("allowed");
      wait_for_step();
      end_as_requested(request);
    });
    say("watching");
    // Asleep in a call that ThreadSanitizer intercepts: it runs a handler only as such a call
    // returns, and a bare pause() would keep the signal from the handler for good.
    for (;;) ::sleep(1000);
  }

  bool pending(int signal) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    unsigned long long mask = 0;
    while (std::getline(status, line)) {
      if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0)
        mask |= std::stoull(line.substr(7), nullptr, 16);
    }
    return mask & (1ull << (signal - 1));
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  UniqueFd reports_;
  UniqueFd steps_;
};

// Each request runs the end once, which ends the child as its signal would.
TEST(EndRequests, EachSignalRunsTheEndAndEndsAsThatSignal) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    WatchingChild child;
    child.end_until_allowed(signal);
    child.go_on();
    EXPECT_EQ(child.ending_signal(), signal);
  }
}

// A request that comes while the end runs (a second Ctrl-C, or the same hang-up twice) waits
// until the end allows it, and then ends the child at once, as its own signal.
TEST(EndRequests, AFurtherRequestEndsAtOnceButOnlyOnceTheEndAllowsIt) {
  struct Case {
    int first;
    int then;
  };
  for (Case c : {Case{SIGINT, SIGINT}, Case{SIGHUP, SIGHUP}, Case{SIGINT, SIGTERM}}) {
    WatchingChild child;
    child.send(c.first);
    EXPECT_EQ(child.next_report(), "end " + std::to_string(c.first));
    child.send(c.then);
    child.taken(c.then);
    child.go_on();
    EXPECT_EQ(child.next_report(), "going on");
    EXPECT_EQ(child.next_report(), "") << "the end went on past allow_immediate_end";
    EXPECT_EQ(child.ending_signal(), c.then);
  }
  WatchingChild child;
  child.end_until_allowed(SIGTERM);
  child.send(SIGINT);
  EXPECT_EQ(child.ending_signal(), SIGINT);
}

// What the child's starter ignored (nohup's hang-up, a background job's Ctrl-C) stays ignored.
TEST(EndRequests, ASignalIgnoredFromTheStartStaysIgnored) {
  WatchingChild child({SIGHUP, SIGINT});
  child.send(SIGHUP);
  child.send(SIGINT);
  child.taken(SIGHUP);
  child.taken(SIGINT);
  child.send(SIGTERM);
  EXPECT_EQ(child.next_report(), "end " + std::to_string(SIGTERM));
}

}  // namespace
}  // namespace quillon::platform
