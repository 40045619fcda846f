// The pseudo-terminal layer over the kernel's Unix 98 pseudo-terminals.
//
// The shell inherits only its terminal: every descriptor we open is close-on-exec, and the child
// closes any other (a library's) before it becomes the shell; the master stays with us. The child
// is started with fork and execve because it must become a session leader and take the terminal as
// its controlling terminal before the program runs; between fork and execve it calls only
// async-signal-safe functions, since other threads of this process may hold locks at the moment of
// the fork.
//
// The master is non-blocking and every wait on it also watches an eventfd that the master's
// destruction sets: a thread blocked in a read or write cannot otherwise be woken (closing a
// descriptor does not interrupt a read on it), and a hung-up terminal must let go of its
// threads at once. The child is watched through a pidfd, so a signal never reaches a process
// that took over a reaped child's id.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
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

constexpr int kHangUpGraceMs = 3000;

// What a master and its readers and writers share: the master side, closed when the last of
// them goes, and the hang-up signal, set when the master goes.
struct Terminal {
  UniqueFd master;
  UniqueFd hung_up;  // an eventfd, readable once set

  void hang_up() const {
    std::uint64_t one = 1;
    ssize_t ignored = ::write(hung_up.get(), &one, sizeof one);
    (void)ignored;
  }
};

int poll_retrying(pollfd* fds, nfds_t n, int timeout_ms) {
  int r;
  while ((r = ::poll(fds, n, timeout_ms)) < 0 && errno == EINTR) {
  }
  return r;
}

enum class Wait { kReady, kHungUp };

// Waits until the master is ready for `events` or the terminal is hung up. Once every process
// has let go of the slave side (POLLHUP), the master counts as readable (the read then answers
// the end) but never again as writable: a writer then waits for the hang-up.
Result<Wait> wait_for(const Terminal& t, short events) {
  pollfd fds[2] = {{t.master.get(), events, 0}, {t.hung_up.get(), POLLIN, 0}};
  for (;;) {
    if (poll_retrying(fds, 2, -1) < 0) return err(os_error(errno));
    if (fds[1].revents != 0) return Wait::kHungUp;
    const short got = fds[0].revents;
    if ((got & (events | POLLERR)) != 0) return Wait::kReady;
    if ((got & POLLHUP) != 0) {
      if ((events & POLLIN) != 0) return Wait::kReady;
      fds[0].fd = -1;
    }
  }
}

class FdReader final : public ConsoleReader {
 public:
  explicit FdReader(std::shared_ptr<const Terminal> t) : t_(std::move(t)) {}
  Result<size_t> read(char* buf, size_t size) override {
    for (;;) {
      auto waited = wait_for(*t_, POLLIN);
      if (!waited) return err(waited.error());
      if (*waited == Wait::kHungUp) return size_t{0};
      ssize_t n = ::read(t_->master.get(), buf, size);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR || errno == EAGAIN) continue;
      // Linux answers EIO on the master once no process holds the slave side any more: that
      // is the end of the output, not a failure.
      if (errno == EIO) return size_t{0};
      return err(os_error(errno));
    }
  }

 private:
  std::shared_ptr<const Terminal> t_;
};

class FdWriter final : public ConsoleWriter {
 public:
  explicit FdWriter(std::shared_ptr<const Terminal> t) : t_(std::move(t)) {}
  Status write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(t_->master.get(), bytes.data(), bytes.size());
      if (n >= 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return err(os_error(errno));
      auto waited = wait_for(*t_, POLLOUT);
      if (!waited) return err(waited.error());
      if (*waited == Wait::kHungUp) return err("the terminal was hung up");
    }
    return {};
  }
  // The terminal takes every byte at write time; there is no buffer of ours to flush.
  Status flush() override { return {}; }

 private:
  std::shared_ptr<const Terminal> t_;
};

class OpenptyMaster final : public ConsoleMaster {
 public:
  explicit OpenptyMaster(std::shared_ptr<const Terminal> t) : t_(std::move(t)) {}
  ~OpenptyMaster() override { t_->hang_up(); }
  OpenptyMaster(const OpenptyMaster&) = delete;
  OpenptyMaster& operator=(const OpenptyMaster&) = delete;

  Result<std::unique_ptr<ConsoleReader>> clone_reader() override {
    return std::unique_ptr<ConsoleReader>(std::make_unique<FdReader>(t_));
  }
  Result<std::unique_ptr<ConsoleWriter>> take_writer() override {
    return std::unique_ptr<ConsoleWriter>(std::make_unique<FdWriter>(t_));
  }

 private:
  std::shared_ptr<const Terminal> t_;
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

// Closes the descriptors first to last, through close_range(2) where the kernel has it and one
// by one up to `open_max` (read before the fork) where it does not.
void close_descriptors(unsigned first, unsigned last, long open_max) {
  if (first > last) return;
  if (::close_range(first, last, 0) == 0 || errno != ENOSYS) return;
  for (long fd = first; fd <= static_cast<long>(last) && fd < open_max; ++fd)
    ::close(static_cast<int>(fd));
}

[[noreturn]] void run_child(int slave, int report, long open_max, const char* path,
                            char* const* argv, char* const* envp) {
  if (::setsid() < 0) fail_child(report);
  if (::ioctl(slave, TIOCSCTTY, 0) < 0) fail_child(report);
  for (int fd = 0; fd < 3; ++fd) {
    if (::dup2(slave, fd) < 0) fail_child(report);
  }
  // The shell holds its terminal and nothing else of ours, also what a library opened without
  // close-on-exec; the report pipe stays until execve closes it.
  const unsigned first = STDERR_FILENO + 1;
  const auto kept = static_cast<unsigned>(report);
  if (kept > first) close_descriptors(first, kept - 1, open_max);
  close_descriptors(kept < first ? first : kept + 1, ~0U, open_max);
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

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void send_signal(const UniqueFd& pidfd, int signal) {
  ::syscall(SYS_pidfd_send_signal, pidfd.get(), signal, nullptr, 0);
}

// Reaps the shell when it ends. Once the terminal is hung up, the shell is told so (SIGHUP) in
// case some reader still holds the master open, and killed if it ignores that.
void keep_child(pid_t pid, UniqueFd pidfd, UniqueFd hung_up) {
  if (pidfd) {
    pollfd fds[2] = {{pidfd.get(), POLLIN, 0}, {hung_up.get(), POLLIN, 0}};
    if (poll_retrying(fds, 2, -1) >= 0 && fds[0].revents == 0) {
      send_signal(pidfd, SIGHUP);
      pollfd exited{pidfd.get(), POLLIN, 0};
      if (poll_retrying(&exited, 1, kHangUpGraceMs) == 0) send_signal(pidfd, SIGKILL);
    }
  }
  reap(pid);
}

void keep_in_background(pid_t pid, const Terminal& t) {
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  UniqueFd hung_up(::fcntl(t.hung_up.get(), F_DUPFD_CLOEXEC, 0));
  try {
    std::thread(keep_child, pid, std::move(pidfd), std::move(hung_up)).detach();
  } catch (const std::system_error&) {
    // Without a thread the ended shell stays a zombie until the program exits.
  }
}

struct OpenedTerminal {
  UniqueFd master;
  UniqueFd slave;
};

Result<OpenedTerminal> open_terminal(const ConsoleSize& size) {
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
  int flags = ::fcntl(master.get(), F_GETFL);
  if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return err(os_error(errno));
  return OpenedTerminal{std::move(master), std::move(*slave)};
}

}  // namespace

Result<std::unique_ptr<ConsoleMaster>> start_in_pseudo_console(const ConsoleSize& size,
                                                               const ConsoleCommand& command) {
  auto opened = open_terminal(size);
  if (!opened) return err("cannot open a pseudo-terminal: " + opened.error());
  auto terminal = std::make_shared<Terminal>();
  terminal->master = std::move(opened->master);
  terminal->hung_up = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!terminal->hung_up) return err("cannot open a pseudo-terminal: " + os_error(errno));
  UniqueFd slave = std::move(opened->slave);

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

  const long open_max = ::sysconf(_SC_OPEN_MAX);
  pid_t pid = ::fork();
  if (pid < 0) return err(os_error(errno));
  if (pid == 0)
    run_child(slave.get(), report_write.get(), open_max, path->c_str(), argv.data(), envp.data());

  report_write.reset();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    reap(pid);
    return err(fmt::format("cannot start \"{}\": {}", command.program, os_error(child_errno)));
  }
  // Only the shell holds the slave side from here on, so its end shows as the end of output.
  slave.reset();
  keep_in_background(pid, *terminal);
  return std::unique_ptr<ConsoleMaster>(std::make_unique<OpenptyMaster>(std::move(terminal)));
}

}  // namespace quillon::platform
