#include "platform/windows/child_process.h"

#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

extern char** environ;

namespace quillon::platform {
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

}  // namespace

Result<int> run_child_inheriting(const std::vector<std::string>& argv) {
  auto pid = spawn(argv, nullptr);
  if (!pid) return Error{pid.error()};
  return wait_exit_code(*pid);
}

Result<std::string> run_child_capturing(const std::vector<std::string>& argv) {
  if (argv.empty()) return err("no program to run");
  if (auto bad = make_argv(argv); !bad) return Error{bad.error()};
  auto run = platform::run_and_capture(argv);
  if (!run) return Error{run.error()};
  return std::move(run->out);
}

}  // namespace quillon::platform
