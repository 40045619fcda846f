// Requests to end the program, watched in a child process of the test's own: its end reports each
// step on a pipe and goes on only when the test says so, and the test sees how the child ended.
// Its last lines are the steps between "writing" and "written".
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "platform/end_requests.h"
#include "support/eventually.h"

namespace quillon::platform {
namespace {

using test::eventually;

struct ChildSetup {
  std::vector<int> ignored = {};    // the signals that the child's starter left ignored
  bool end_returns = false;         // its end returns once it has reported the request
  bool forks_without_exec = false;  // it forks a child that does not exec, as a library may,
                                    // and waits for it to end
  bool full_output = false;         // its standard output and error are a pipe that is full and
                                    // never read, where its last line waits for good
};

class WatchingChild {
 public:
  explicit WatchingChild(ChildSetup setup = {}) {
    int reports[2], steps[2];
    EXPECT_EQ(::pipe2(reports, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(steps, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Gone with the test, should the test be ended while it waits.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(reports[0]);
      ::close(steps[1]);
      run(reports[1], steps[0], setup);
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
    EXPECT_TRUE(eventually([&] { return !pending(signal); })) << "signal " << signal;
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

  // Requests the end with `signal` and lets it run until it has written its last lines.
  void end_until_allowed(int signal) {
    send(signal);
    EXPECT_EQ(next_report(), "end " + std::to_string(signal));
    go_on();
    EXPECT_EQ(next_report(), "going on");
    EXPECT_EQ(next_report(), "writing");
    go_on();
    EXPECT_EQ(next_report(), "written");
    EXPECT_EQ(next_report(), "allowed");
  }

  // The signal that ended the child, or -1 when something else did, or 0 when it does not end.
  int ending_signal() {
    int status = 0;
    if (!eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) {
      ADD_FAILURE() << "the child does not end";
      return 0;
    }
    reaped_ = true;
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  }

 private:
  [[noreturn]] static void run(int reports, int steps, const ChildSetup& setup) {
    for (int signal : setup.ignored) ::signal(signal, SIG_IGN);
    if (setup.full_output) fill_outputs();
    auto say = [reports](const std::string& line) {
      std::string text = line + "\n";
      (void)!::write(reports, text.data(), text.size());
    };
    auto wait_for_step = [steps] {
      char c;
      while (::read(steps, &c, 1) != 1) {
      }
    };
    watch_end_requests(
        [=, end_returns = setup.end_returns, full_output = setup.full_output](EndRequest request) {
          say("end " + std::to_string(request.signal));
          if (end_returns) return;
          wait_for_step();
          say("going on");
          write_last_lines([&] {
            say("writing");
            wait_for_step();
            if (full_output) (void)!::write(STDOUT_FILENO, "last line\n", 10);
            say("written");
          });
          say("allowed");
          wait_for_step();
          end_as_requested(request);
        });
    say("watching");
    if (setup.forks_without_exec) {
      const pid_t parent = ::getpid();
      const pid_t forked = ::fork();
      if (forked == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
        for (;;) ::sleep(1000);
      }
      say("forked " + std::to_string(forked));
      int status = 0;
      while (::waitpid(forked, &status, 0) < 0 && errno == EINTR) {
      }
      say(WIFSIGNALED(status) ? "forked child ended by " + std::to_string(WTERMSIG(status))
                              : "forked child exited");
    }
    // Asleep in a call that ThreadSanitizer intercepts: it runs a handler only as such a call
    // returns, and a bare pause() would keep the signal from the handler for good.
    for (;;) ::sleep(1000);
  }

  // Standard output and error become one pipe, filled to the last byte, whose reading end stays
  // open and unread.
  static void fill_outputs() {
    int full[2];
    if (::pipe2(full, O_NONBLOCK) != 0) ::_exit(2);
    const std::string chunk(4096, 'x');
    for (size_t size = chunk.size(); size > 0;) {
      if (::write(full[1], chunk.data(), size) < 0) size /= 2;
    }
    ::fcntl(full[1], F_SETFL, 0);
    ::dup2(full[1], STDOUT_FILENO);
    ::dup2(full[1], STDERR_FILENO);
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

// A request that comes while the end runs (a second Ctrl-C, or the same hang-up twice) waits for
// what the end does first and, while the outputs take them, for its last lines; then it ends the
// child as its own signal. Past the last lines a request ends the child at once.
TEST(EndRequests, AFurtherRequestWaitsForWhatTheEndDoesFirstAndItsLastLines) {
  struct Case {
    int first;
    int then;
    bool while_writing;  // the second request comes during the last lines, not before them
  };
  for (Case c : {Case{SIGINT, SIGINT, false}, Case{SIGHUP, SIGHUP, false},
                 Case{SIGINT, SIGTERM, false}, Case{SIGINT, SIGINT, true}}) {
    SCOPED_TRACE(testing::Message()
                 << c.first << " then " << c.then << (c.while_writing ? " while writing" : ""));
    WatchingChild child;
    child.send(c.first);
    EXPECT_EQ(child.next_report(), "end " + std::to_string(c.first));
    if (!c.while_writing) {
      child.send(c.then);
      child.taken(c.then);
    }
    child.go_on();
    EXPECT_EQ(child.next_report(), "going on");
    EXPECT_EQ(child.next_report(), "writing");
    if (c.while_writing) {
      child.send(c.then);
      child.taken(c.then);
    }
    child.go_on();
    EXPECT_EQ(child.next_report(), "written");
    EXPECT_EQ(child.next_report(), "") << "the end went on past its last lines";
    EXPECT_EQ(child.ending_signal(), c.then);
  }
  WatchingChild child;
  child.end_until_allowed(SIGTERM);
  child.send(SIGINT);
  EXPECT_EQ(child.ending_signal(), SIGINT);
}

// On an output that nobody reads the last lines wait for good: a further request ends the child
// at once, whether it came before them, while the end writes them or while its write waits.
TEST(EndRequests, AFurtherRequestEndsAtOnceWhenTheOutputIsFull) {
  enum class When { kBeforeTheLines, kWhileWriting, kWhileTheWriteWaits };
  for (When when : {When::kBeforeTheLines, When::kWhileWriting, When::kWhileTheWriteWaits}) {
    SCOPED_TRACE(static_cast<int>(when));
    WatchingChild child({.full_output = true});
    child.send(SIGTERM);
    EXPECT_EQ(child.next_report(), "end " + std::to_string(SIGTERM));
    if (when == When::kBeforeTheLines) {
      child.send(SIGTERM);
      child.taken(SIGTERM);
    }
    child.go_on();
    EXPECT_EQ(child.next_report(), "going on");
    if (when != When::kBeforeTheLines) {
      EXPECT_EQ(child.next_report(), "writing");
      if (when == When::kWhileTheWriteWaits) child.go_on();
      child.send(SIGINT);
    }
    EXPECT_EQ(child.next_report(), "");
    EXPECT_EQ(child.ending_signal(), when == When::kBeforeTheLines ? SIGTERM : SIGINT);
  }
}

// What the child's starter ignored (nohup's hang-up, a background job's Ctrl-C) stays ignored.
TEST(EndRequests, ASignalIgnoredFromTheStartStaysIgnored) {
  WatchingChild child({.ignored = {SIGHUP, SIGINT}});
  child.send(SIGHUP);
  child.send(SIGINT);
  child.taken(SIGHUP);
  child.taken(SIGINT);
  child.send(SIGTERM);
  EXPECT_EQ(child.next_report(), "end " + std::to_string(SIGTERM));
}

// A child forked without an exec (by a library, say) still has the handler: a request to it ends
// it as its own signal, and the watching process neither runs its end for it nor misses a
// request of its own later.
TEST(EndRequests, AChildForkedWithoutAnExecEndsByItsOwnSignal) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer runs no handler in a child forked from more than one thread";
#endif
  WatchingChild child({.forks_without_exec = true});
  const std::string forked = child.next_report();
  ASSERT_EQ(forked.rfind("forked ", 0), 0u) << forked;
  ASSERT_EQ(::kill(std::stoi(forked.substr(7)), SIGTERM), 0);
  ASSERT_EQ(child.next_report(), "forked child ended by " + std::to_string(SIGTERM));
  child.end_until_allowed(SIGINT);
  child.go_on();
  EXPECT_EQ(child.ending_signal(), SIGINT);
}

// An end that returns leaves no request to be swallowed: the child ends as the request's signal.
TEST(EndRequests, AnEndThatReturnsStillEndsAsTheRequest) {
  WatchingChild child({.end_returns = true});
  child.send(SIGHUP);
  EXPECT_EQ(child.next_report(), "end " + std::to_string(SIGHUP));
  EXPECT_EQ(child.ending_signal(), SIGHUP);
}

}  // namespace
}  // namespace quillon::platform
