// Running programs as child processes: the one spawner that every caller starts its children
// with, and the runs built on it.
//
// A child is started directly, found on the search path, with this program's environment and
// every argument exactly as given: no shell stands in between. Each standard stream is this
// program's own, the null device or a descriptor of the caller's, and the child holds no other
// descriptor of this program (whoever opened it, with or without close-on-exec); it starts with
// every signal at its default disposition and none blocked. Everything here may be called from
// any thread; the runs block until the child has ended. Failures are error values with the
// system's description of the step that failed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace quillon::platform {

// The system's description of an errno value: its message and code, "... (os error N)".
std::string describe_errno(int e);

// Where one standard stream of a child goes.
class ChildStream {
 public:
  // This program's own stream.
  static ChildStream inherited() { return ChildStream(kInherited); }
  // The null device, opened for reading (standard input) or writing (the outputs).
  static ChildStream null_device() { return ChildStream(kNullDevice); }
  // A descriptor of the caller's, duplicated onto the stream; the caller's stays open.
  static ChildStream descriptor(int fd) { return ChildStream(fd); }

  int fd() const { return fd_; }
  bool is_inherited() const { return fd_ == kInherited; }
  bool is_null_device() const { return fd_ == kNullDevice; }

 private:
  static constexpr int kInherited = -1;
  static constexpr int kNullDevice = -2;
  explicit ChildStream(int fd) : fd_(fd) {}
  int fd_;
};

// How spawn_child starts a child: what it runs with which environment, its three streams (this
// program's own unless said otherwise) or its terminal, whether a pidfd comes with it, and how a
// failure is worded.
struct SpawnOptions {
  // The file to run, in place of argv[0] looked up on the search path; argv[0] is passed as given.
  std::string executable{};
  // The child's whole environment ("NAME=value" each), in place of this program's.
  std::optional<std::vector<std::string>> environment{};
  ChildStream in = ChildStream::inherited();
  ChildStream out = ChildStream::inherited();
  ChildStream err = ChildStream::inherited();
  // The slave side of a pseudo-terminal, or -1. The child then leads a session of its own with
  // this terminal as its controlling terminal and as each of its three streams; `in`, `out`,
  // `err` and `own_session` do not apply.
  int controlling_terminal = -1;
  // Also opens a pidfd, before anyone can reap the child, so that it names this child for good.
  // A child whose pidfd cannot be opened is killed and reaped, and the start fails.
  bool pidfd = false;
  // Makes the child the leader of a session of its own with no controlling terminal, and so of
  // a process group of its own (both ids are the child's): a signal to the group also reaches
  // what it starts, and no terminal of this program's can stop it or be read by it.
  bool own_session = false;
  // Turns the errno value of the step that failed into the error text.
  std::string (*describe)(int) = describe_errno;
};

// A started child. The pidfd is open only where the start asked for one; whoever starts a child
// reaps it.
struct Child {
  pid_t pid = 0;
  UniqueFd pidfd;
};

// Starts argv[0] with `argv`. An empty argv, or an argument or environment entry holding a NUL
// byte, cannot be passed and fails the start (EINVAL).
Result<Child> spawn_child(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Waits for the child `pid` to end and reaps it. The value is its exit code, or 128 plus the
// signal number when a signal ended it.
Result<int> wait_for_exit(pid_t pid);

// What run_and_capture gives back of a child that ran to its end.
struct ChildOutput {
  int exit_code = -1;    // 128 + signal number when a signal ended it
  std::string out;       // standard output, as bytes
  std::string err;       // standard error, as bytes
  bool out_cut = false;  // standard output went on past what was kept
  bool err_cut = false;
};

// What becomes of a run_and_capture child when this program exits.
enum class AtExit {
  kLeftAlone,  // a helper of the program's own
  kHungUp,     // a command run for someone: hang_up_running_commands reaches it
};

// Starts argv[0] with standard input from the null device, reads both output streams to their
// end at the same time (so a child that fills one pipe never stalls), and waits for it. An
// argument holding a NUL byte cannot be passed and fails the start. At most `keep_bytes` of each
// stream are kept; the rest is still read to its end (the child goes on) and dropped. A child to
// be hung up at exit leads a session of its own, and so a process group of its own, from its
// start until it has been reaped: it has no controlling terminal, so whatever it starts that
// opens /dev/tty (a password prompt, stty, a pager) fails at once ("No such device or address")
// instead of reading the terminal this program was started from or being stopped by it.
Result<ChildOutput> run_and_capture(const std::vector<std::string>& argv,
                                    size_t keep_bytes = std::numeric_limits<size_t>::max(),
                                    AtExit at_exit = AtExit::kLeftAlone);

// Sends SIGHUP to the process group of every run_and_capture child started with AtExit::kHungUp
// that has not been reaped yet, as a terminal does when it is closed: a command in the
// foreground ends, while what it started on purpose out of its group (setsid) or deaf to the
// hang-up (nohup) goes on. A group is signalled only while its leader is still this program's
// unreaped child, so the signal never reaches a group that took over a reused id. Commands that
// start later are not affected. Callable from any thread at any time, also while such commands
// start and end; it does not wait for them.
void hang_up_running_commands();

}  // namespace quillon::platform
