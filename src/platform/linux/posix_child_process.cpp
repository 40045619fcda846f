#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/child_process.h"
#include "platform/linux/running_commands.h"

extern char** environ;

namespace quillon::platform {
namespace {

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&fa_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &fa_; }

  void wire(const ChildStream& stream, int target) {
    if (stream.is_null_device())
      posix_spawn_file_actions_addopen(&fa_, target, "/dev/null",
                                       target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    else if (!stream.is_inherited())
      posix_spawn_file_actions_adddup2(&fa_, stream.fd(), target);
  }

  // The terminal as all three streams, opened anew by the child after it has made its session,
  // which makes it the session's controlling terminal: no file action can do that to a
  // descriptor handed down as it is. /proc/self/fd names the same terminal in any mount of the
  // pseudo-terminals.
  void wire_terminal(int terminal) {
    path_ = "/proc/self/fd/" + std::to_string(terminal);
    posix_spawn_file_actions_addopen(&fa_, STDIN_FILENO, path_.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&fa_, STDIN_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa_, STDIN_FILENO, STDERR_FILENO);
  }

  // Closes every descriptor above the standard streams once they are wired; the value is the
  // error code of a failure.
  int close_the_rest() { return posix_spawn_file_actions_addclosefrom_np(&fa_, STDERR_FILENO + 1); }

 private:
  posix_spawn_file_actions_t fa_;
  std::string path_;  // of the open action, which keeps only the pointer
};

// Every signal at its default disposition and none blocked, whatever this program set up for
// itself or its libraries did (an ignored SIGPIPE, say, which would break a child's pipelines),
// and, where asked, a session of the child's own.
class SpawnAttributes {
 public:
  explicit SpawnAttributes(bool own_session) {
    posix_spawnattr_init(&attr_);
    // Every signal, also the two that the C library keeps for itself: sigfillset leaves those
    // out, and the spawner then starts the child with them ignored.
    sigset_t all;
    std::memset(&all, 0xff, sizeof all);
    posix_spawnattr_setsigdefault(&attr_, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (own_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr_, flags);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// Through the system call itself: this C library's pidfd header lacks C++ linkage.
int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// The exec functions' form of a list of strings, which must outlive it.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> open_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(describe_errno(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

std::string describe_errno(int e) {
  return fmt::format("{} (os error {})", std::strerror(e), e);
}

Result<Child> spawn_child(const std::vector<std::string>& args, const SpawnOptions& options) {
  auto has_nul = [](const std::string& a) { return a.find('\0') != std::string::npos; };
  bool passable = !args.empty() && std::none_of(args.begin(), args.end(), has_nul) &&
                  (!options.environment ||
                   std::none_of(options.environment->begin(), options.environment->end(), has_nul));
  if (!passable) return err(options.describe(EINVAL));
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp;
  if (options.environment) envp = pointers(*options.environment);

  const bool on_terminal = options.controlling_terminal >= 0;
  FileActions actions;
  if (on_terminal) {
    actions.wire_terminal(options.controlling_terminal);
  } else {
    actions.wire(options.in, STDIN_FILENO);
    actions.wire(options.out, STDOUT_FILENO);
    actions.wire(options.err, STDERR_FILENO);
  }
  if (int rc = actions.close_the_rest(); rc != 0) return err(options.describe(rc));
  SpawnAttributes attributes(options.own_session || on_terminal);
  Child child;
  char* const* env = options.environment ? envp.data() : environ;
  int rc =
      options.executable.empty()
          ? ::posix_spawnp(&child.pid, argv[0], actions.get(), attributes.get(), argv.data(), env)
          : ::posix_spawn(&child.pid, options.executable.c_str(), actions.get(), attributes.get(),
                          argv.data(), env);
  if (rc != 0) return err(options.describe(rc));
  if (!options.pidfd) return child;

  child.pidfd.reset(open_pidfd(child.pid));
  if (!child.pidfd) {
    // Without a pidfd the child could not be ended safely later; it is still ours and unreaped,
    // so its id is safe to use this once.
    int e = errno;
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, nullptr, 0);
    return err(options.describe(e));
  }
  return child;
}

Result<int> wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return err(describe_errno(errno));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Result<ChildOutput> run_and_capture(const std::vector<std::string>& args, size_t keep_bytes,
                                    AtExit at_exit) {
  if (args.empty()) return err(describe_errno(EINVAL));
  for (const auto& a : args)
    if (a.find('\0') != std::string::npos) return err("nul byte found in provided data");
  auto out = open_pipe();
  if (!out) return Error{out.error()};
  auto errp = open_pipe();
  if (!errp) return Error{errp.error()};

  const SpawnOptions options{.in = ChildStream::null_device(),
                             .out = ChildStream::descriptor(out->write.get()),
                             .err = ChildStream::descriptor(errp->write.get())};
  const bool hung_up = at_exit == AtExit::kHungUp;
  auto child = hung_up ? start_command(args, options) : spawn_child(args, options);
  if (!child) return Error{child.error()};
  out->write.reset();
  errp->write.reset();

  ChildOutput result;
  pollfd fds[2] = {{out->read.get(), POLLIN, 0}, {errp->read.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  bool* cut[2] = {&result.out_cut, &result.err_cut};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        size_t take = std::min(static_cast<size_t>(n), keep_bytes - sinks[i]->size());
        sinks[i]->append(buf, take);
        if (take < static_cast<size_t>(n)) *cut[i] = true;
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  auto code = hung_up ? reap_command(child->pid) : wait_for_exit(child->pid);
  if (!code) return Error{code.error()};
  result.exit_code = *code;
  return result;
}

}  // namespace quillon::platform
