// The pseudo-terminal layer over the kernel's Unix 98 pseudo-terminals.
//
// Every descriptor we open is close-on-exec, so the shell inherits only its terminal; the
// master stays with us. The child is started with fork and execve because it must become a
// session leader and take the terminal as its controlling terminal before the program runs;
// between fork and execve it calls only async-signal-safe functions, since other threads of this
// process may hold locks at the moment of the fork.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/pseudo_console.h"

#include "base/unique_fd.h"

extern char** environ;

namespace quillon::platform {
namespace {

std::string os_error(int e) {
  return std::error_code(e, std::generic_category()).message();
}


Result<UniqueFd> duplicate(int fd) {
  int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (d < 0) return err(os_error(errno));
  return UniqueFd(d);
}

class FdReader final : public ConsoleReader {
 public:
  explicit FdReader(UniqueFd fd) : fd_(std::move(fd)) {}
  Result<size_t> read(char* buf, size_t size) override {
    for (;;) {
      ssize_t n = ::read(fd_.get(), buf, size);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      // Linux answers EIO on the master once no process holds the slave side any more: that
      // is the end of the output, not a failure.
      if (errno == EIO) return size_t{0};
      return err(os_error(errno));
    }
  }

 private:
  UniqueFd fd_;
};

class FdWriter final : public ConsoleWriter {
 public:
  explicit FdWriter(UniqueFd fd) : fd_(std::move(fd)) {}
  Status write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return err(os_error(errno));
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  // The terminal takes every byte at write time; there is no buffer of ours to flush.
  Status flush() override { return {}; }

 private:
  UniqueFd fd_;
};

class OpenptyMaster final : public ConsoleMaster {
 public:
  explicit OpenptyMaster(UniqueFd fd) : fd_(std::move(fd)) {}
  Result<std::unique_ptr<ConsoleReader>> clone_reader() override {
    auto d = duplicate(fd_.get());
    if (!d) return err(d.error());
    return std::unique_ptr<ConsoleReader>(std::make_unique<FdReader>(std::move(*d)));
  }
  Result<std::unique_ptr<ConsoleWriter>> take_writer() override {
    auto d = duplicate(fd_.get());
    if (!d) return err(d.error());
    return std::unique_ptr<ConsoleWriter>(std::make_unique<FdWriter>(std::move(*d)));
  }

 private:
  UniqueFd fd_;
};

// The executable for `program`, as execvp would find it, or the reason of the failed search.
// Empty entries of the search path are skipped rather than read as the working folder.
Result<std::string> find_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  std::string path;
  if (const char* p = std::getenv("PATH")) {
    path = p;
  } else {
    size_t n = ::confstr(_CS_PATH, nullptr, 0);
    path.resize(n);
    ::confstr(_CS_PATH, path.data(), n);
    path.resize(n > 0 ? n - 1 : 0);
  }
  int error = ENOENT;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      std::string candidate = path.substr(start, end - start) + "/" + program;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        error = EACCES;
      }
    }
    start = end + 1;
  }
  return err(os_error(error));
}

// The program's own environment with the command's variables set over it.
std::vector<std::string> build_environment(const ConsoleCommand& command) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : command.env) {
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
        replaced = true;
        break;
      }
    }
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : command.env) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

Result<UniqueFd> open_slave(int master) {
  int fd = ::ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) return UniqueFd(fd);
  char name[128];
  if (::ptsname_r(master, name, sizeof name) != 0) return err(os_error(errno));
  fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return err(os_error(errno));
  return UniqueFd(fd);
}

// Tells the parent why the child could not become the command.
[[noreturn]] void fail_child(int report) {
  int e = errno;
  ssize_t ignored = ::write(report, &e, sizeof e);
  (void)ignored;
  ::_exit(127);
}

[[noreturn]] void run_child(int slave, int report, const char* path, char* const* argv,
                            char* const* envp) {
  if (::setsid() < 0) fail_child(report);
  if (::ioctl(slave, TIOCSCTTY, 0) < 0) fail_child(report);
  for (int fd = 0; fd < 3; ++fd) {
    if (::dup2(slave, fd) < 0) fail_child(report);
  }
  // The shell starts with the default signal dispositions and nothing blocked, whatever this
  // program set up for itself (an ignored SIGPIPE would break the shell's pipelines).
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(path, argv, envp);
  fail_child(report);
}

// Nobody waits for the shell; this keeps it from staying behind as a zombie once it ends.
void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the ended shell stays a zombie until the program exits.
  }
}

struct Terminal {
  UniqueFd master;
  UniqueFd slave;
};

Result<Terminal> open_terminal(const ConsoleSize& size) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return err(os_error(errno));
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return err(os_error(errno));
  struct winsize ws {};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  ws.ws_xpixel = size.pixel_width;
  ws.ws_ypixel = size.pixel_height;
  if (::ioctl(master.get(), TIOCSWINSZ, &ws) != 0) return err(os_error(errno));
  auto slave = open_slave(master.get());
  if (!slave) return err(slave.error());
  return Terminal{std::move(master), std::move(*slave)};
}

}  // namespace

Result<std::unique_ptr<ConsoleMaster>> start_in_pseudo_console(const ConsoleSize& size,
                                                               const ConsoleCommand& command) {
  auto terminal = open_terminal(size);
  if (!terminal) return err("cannot open a pseudo-terminal: " + terminal.error());
  UniqueFd master = std::move(terminal->master);
  UniqueFd slave = std::move(terminal->slave);

  auto path = find_program(command.program);
  if (!path) return err(fmt::format("cannot start \"{}\": {}", command.program, path.error()));
  std::vector<std::string> args{command.program};
  args.insert(args.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env = build_environment(command);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);

  int report_fds[2];
  if (::pipe2(report_fds, O_CLOEXEC) != 0) return err(os_error(errno));
  UniqueFd report_read(report_fds[0]);
  UniqueFd report_write(report_fds[1]);

  pid_t pid = ::fork();
  if (pid < 0) return err(os_error(errno));
  if (pid == 0) run_child(slave.get(), report_write.get(), path->c_str(), argv.data(), envp.data());

  report_write.reset();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return err(fmt::format("cannot start \"{}\": {}", command.program, os_error(child_errno)));
  }
  // Only the shell holds the slave side from here on, so its end shows as the end of output.
  slave.reset();
  reap_in_background(pid);
  return std::unique_ptr<ConsoleMaster>(std::make_unique<OpenptyMaster>(std::move(master)));
}

}  // namespace quillon::platform
