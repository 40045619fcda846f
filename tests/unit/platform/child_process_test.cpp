// The spawner with real children: where each stream goes, what else a child gets of ours, the
// pidfd, how a start fails, and the hang-up of running commands.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"

namespace quillon::platform {
namespace {

std::string read_all(UniqueFd fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  return out;
}

struct Pipe {
  UniqueFd read, write;
};

Pipe make_pipe() {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

TEST(SpawnChild, WiresEachStreamWhereItIsAsked) {
  Pipe out = make_pipe(), err = make_pipe();
  // Standard input at its end at once, standard output and error on pipes of ours.
  auto child = spawn_child({"sh", "-c", "cat; echo \"cat:$?\"; echo two >&2"},
                           {.in = ChildStream::null_device(),
                            .out = ChildStream::descriptor(out.write.get()),
                            .err = ChildStream::descriptor(err.write.get())});
  ASSERT_TRUE(child.ok()) << child.error();
  out.write.reset();
  err.write.reset();
  EXPECT_EQ(read_all(std::move(out.read)), "cat:0\n");
  EXPECT_EQ(read_all(std::move(err.read)), "two\n");
  EXPECT_FALSE(child->pidfd.valid());
  EXPECT_EQ(wait_for_exit(child->pid).value(), 0);

  // Output to the null device is written and gone; an exit code comes back as it is.
  Pipe shown = make_pipe();
  child = spawn_child(
      {"sh", "-c", "echo hidden || echo unwritten >&2; echo shown >&2; exit 7"},
      {.out = ChildStream::null_device(), .err = ChildStream::descriptor(shown.write.get())});
  ASSERT_TRUE(child.ok()) << child.error();
  shown.write.reset();
  EXPECT_EQ(read_all(std::move(shown.read)), "shown\n");
  EXPECT_EQ(wait_for_exit(child->pid).value(), 7);
}

TEST(SpawnChild, APidfdNamesTheChildForItsSignal) {
  auto child = spawn_child({"sleep", "30"}, {.pidfd = true});
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_TRUE(child->pidfd.valid());
  ASSERT_EQ(::syscall(SYS_pidfd_send_signal, child->pidfd.get(), SIGKILL, nullptr, 0), 0);
  EXPECT_EQ(wait_for_exit(child->pid).value(), 128 + SIGKILL);
}

TEST(SpawnChild, AStartThatCannotHappenIsTheCallersText) {
  auto code_text = [](int e) { return "code " + std::to_string(e); };
  const SpawnOptions options{.describe = code_text};
  struct Case {
    std::vector<std::string> argv;
    int code;
  } cases[] = {
      {{"quillon-no-such-program"}, ENOENT},
      {{"sh", "-c", std::string("echo a\0b", 8)}, EINVAL},
      {{}, EINVAL},
  };
  for (const auto& c : cases) {
    auto child = spawn_child(c.argv, options);
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error(), "code " + std::to_string(c.code));
  }
  EXPECT_EQ(spawn_child({"quillon-no-such-program"}).error(),
            "No such file or directory (os error 2)");
}

// A child holds its three streams only, even of a thread that blocks signals in a process that
// ignores some and holds a socket without close-on-exec (as Boost.Asio opens its sockets).
TEST(SpawnChild, AChildGetsItsStreamsAndDefaultSignalsOnly) {
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM, 0));
  ASSERT_TRUE(socket.valid());
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction kept_pipe {};
  struct sigaction kept_usr2 {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &kept_pipe), 0);
  ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &kept_usr2), 0);

  Result<ChildOutput> fds = err(""), signals = err("");
  std::thread([&] {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    // "; :" keeps sh from handing its process over to ls, whose listing would show its folder.
    fds = run_and_capture({"sh", "-c", "ls /proc/$$/fd; :"});
    signals = run_and_capture({"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"});
  }).join();
  ::sigaction(SIGPIPE, &kept_pipe, nullptr);
  ::sigaction(SIGUSR2, &kept_usr2, nullptr);

  ASSERT_TRUE(fds.ok()) << fds.error();
  EXPECT_EQ(fds->out, "0\n1\n2\n");
  ASSERT_TRUE(signals.ok()) << signals.error();
  EXPECT_EQ(signals->out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

// What a terminal's master gives until every process has let go of its slave side, without the
// carriage returns the terminal puts before each line feed.
std::string read_terminal(const UniqueFd& master) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(master.get(), buf, sizeof buf)) > 0;)  // EIO at the end
    out.append(buf, static_cast<size_t>(n));
  std::erase(out, '\r');
  return out;
}

// A child started on a terminal leads a session of its own with the terminal as its controlling
// terminal and its three streams, and runs the file it was given with the environment it was
// given and the argv[0] it was given.
TEST(SpawnChild, AChildOnATerminalLeadsASessionThatTheTerminalControls) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(master.valid());
  ASSERT_EQ(::grantpt(master.get()), 0);
  ASSERT_EQ(::unlockpt(master.get()), 0);
  UniqueFd slave(::ioctl(master.get(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(slave.valid());
  const char* script =
      "read -r _ _ _ _ group session _ foreground _ < /proc/$$/stat\n"
      "echo \"$$ $group $session $foreground\"\n"
      "echo \"$0 $ONLY [$HOME]\"\n"
      "ls -1 /proc/$$/fd\n"
      "[ -t 0 ] && [ -t 1 ] && [ -t 2 ] && exec 3</dev/tty && echo controlled\n";
  auto child =
      spawn_child({"quillon-shell", "-c", script},
                  {.executable = "/bin/sh",
                   .environment = std::vector<std::string>{"ONLY=this", "PATH=/usr/bin:/bin"},
                   .controlling_terminal = slave.get()});
  ASSERT_TRUE(child.ok()) << child.error();
  slave.reset();
  const std::string id = std::to_string(child->pid);
  EXPECT_EQ(read_terminal(master),
            fmt::format("{0} {0} {0} {0}\nquillon-shell this []\n0\n1\n2\ncontrolled\n", id));
  EXPECT_EQ(wait_for_exit(child->pid).value(), 0);
}

// The process id, process group, session and controlling terminal of a child that reports them.
std::string ids_of_child(AtExit at_exit) {
  auto run = run_and_capture(
      {"sh", "-c",
       "read -r _ _ _ _ group session tty _ < /proc/$$/stat; echo \"$$ $group $session $tty\""},
      std::numeric_limits<size_t>::max(), at_exit);
  EXPECT_TRUE(run.ok()) << run.error();
  return run ? run->out : "";
}

// A helper stays in this program's group and session; a command to hang up leads a session of
// its own, with no terminal that could stop it.
TEST(SpawnChild, ACommandToHangUpLeadsASessionOfItsOwnWithoutATerminal) {
  std::string helper = ids_of_child(AtExit::kLeftAlone);
  std::istringstream fields(helper);
  pid_t pid = 0, group = 0, session = 0;
  fields >> pid >> group >> session;
  EXPECT_EQ(group, ::getpgrp()) << helper;
  EXPECT_EQ(session, ::getsid(0)) << helper;
  std::string command = ids_of_child(AtExit::kHungUp);
  pid = std::stoi(command);
  EXPECT_EQ(command, fmt::format("{0} {0} {0} 0\n", pid));
}

class HangUpRunningCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    dir += "/hang-up-XXXXXX";
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    fifo_ = dir + "/started";
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    // Opened for reading and writing, so that it never reads as ended between two writers.
    started_.reset(::open(fifo_.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(started_.valid());
  }
  void TearDown() override {
    for (pid_t pid : spared_) ::kill(pid, SIGKILL);
  }

  // The next process id that a command wrote into the fifo, one a line.
  pid_t next_started() {
    std::string line;
    char c;
    while (::read(started_.get(), &c, 1) == 1 && c != '\n') line += c;
    return static_cast<pid_t>(std::stoi(line));
  }

  std::string fifo_;
  UniqueFd started_;
  std::vector<pid_t> spared_;
};

TEST_F(HangUpRunningCommands, EndsTheCommandAndSparesWhatItSetApartOnPurpose) {
  // Each background sleeper reports its id only once it is deaf to the hang-up or in a session of
  // its own, and the command then waits on a sleep of its own.
  const std::string report = "sh -c 'echo $$ >" + fifo_ + "; exec sleep 1000' >/dev/null 2>&1 &";
  const std::string script = "nohup " + report + " setsid " + report + " sleep 1000";
  Result<ChildOutput> run = err("");
  std::thread command([&] { run = run_and_capture({"sh", "-c", script}, 1024, AtExit::kHungUp); });
  spared_ = {next_started(), next_started()};
  hang_up_running_commands();
  command.join();
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 128 + SIGHUP);
  for (pid_t pid : spared_) EXPECT_EQ(::kill(pid, 0), 0) << "sleeper " << pid << " was ended";
}

// Hang-ups from this thread while commands start and end on others reach those commands only:
// not this process, nor a child that is no such command.
TEST_F(HangUpRunningCommands, ReachesOnlyTheCommandsWhileTheyStartAndEnd) {
  auto bystander = spawn_child({"sleep", "1000"}, {.pidfd = true});
  ASSERT_TRUE(bystander.ok()) << bystander.error();
  constexpr int kThreads = 4;
  std::atomic<int> finished = 0, unexpected = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto run = run_and_capture({"sh", "-c", "true"}, 1024, AtExit::kHungUp);
        if (!run || (run->exit_code != 0 && run->exit_code != 128 + SIGHUP)) ++unexpected;
      }
      ++finished;
    });
  }
  while (finished < kThreads) {
    hang_up_running_commands();
    std::this_thread::yield();
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(unexpected, 0);
  EXPECT_EQ(::syscall(SYS_pidfd_send_signal, bystander->pidfd.get(), 0, nullptr, 0), 0)
      << "the bystander was ended";
  ::syscall(SYS_pidfd_send_signal, bystander->pidfd.get(), SIGKILL, nullptr, 0);
  EXPECT_EQ(wait_for_exit(bystander->pid).value(), 128 + SIGKILL);
}

}  // namespace
}  // namespace quillon::platform
