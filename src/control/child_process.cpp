#include "control/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

extern char** environ;

namespace quillon {
namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&fa_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

Result<std::vector<char*>> make_argv(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) {
    if (a.find('\0') != std::string::npos)
      return err("an argument holds a NUL character and cannot be passed to " + args.front());
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  return argv;
}

Result<pid_t> spawn(const std::vector<std::string>& args, FileActions* actions) {
  if (args.empty()) return err("no program to run");
  auto argv = make_argv(args);
  if (!argv) return Error{argv.error()};
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args.front().c_str(), actions ? actions->get() : nullptr, nullptr,
                          argv->data(), environ);
  if (rc != 0) return err(std::strerror(rc));
  return pid;
}

int wait_exit_code(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

Result<std::pair<Fd, Fd>> make_pipe() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return err(std::strerror(errno));
  return std::pair<Fd, Fd>(Fd(p[0]), Fd(p[1]));
}

}  // namespace

Result<int> run_child_inheriting(const std::vector<std::string>& argv) {
  auto pid = spawn(argv, nullptr);
  if (!pid) return Error{pid.error()};
  return wait_exit_code(*pid);
}

Result<std::string> run_child_capturing(const std::vector<std::string>& argv) {
  auto out = make_pipe();
  if (!out) return Error{out.error()};
  auto errp = make_pipe();
  if (!errp) return Error{errp.error()};
  FileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), out->second.get(), 1);
  posix_spawn_file_actions_adddup2(actions.get(), errp->second.get(), 2);
  auto pid = spawn(argv, &actions);
  out->second.reset();
  errp->second.reset();
  if (!pid) return Error{pid.error()};

  std::string stdout_bytes;
  pollfd fds[2] = {{out->first.get(), POLLIN, 0}, {errp->first.get(), POLLIN, 0}};
  int open_streams = 2;
  char buf[8192];
  while (open_streams > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        --open_streams;
      } else if (i == 0) {
        stdout_bytes.append(buf, static_cast<size_t>(n));
      }
    }
  }
  wait_exit_code(*pid);
  return stdout_bytes;
}

}  // namespace quillon
