// The pseudo-terminal layer over the kernel's Unix 98 pseudo-terminals.
//
// The shell is started by the one spawner (platform/child_process.h) as the leader of a session
// of its own, with the terminal as its controlling terminal and its three streams and nothing
// else of ours; the master stays with us.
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
#include "platform/child_process.h"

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

Result<UniqueFd> open_slave(int master) {
  int fd = ::ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) return UniqueFd(fd);
  char name[128];
  if (::ptsname_r(master, name, sizeof name) != 0) return err(os_error(errno));
  fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return err(os_error(errno));
  return UniqueFd(fd);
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

void keep_in_background(Child child, const Terminal& t) {
  UniqueFd hung_up(::fcntl(t.hung_up.get(), F_DUPFD_CLOEXEC, 0));
  try {
    std::thread(keep_child, child.pid, std::move(child.pidfd), std::move(hung_up)).detach();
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
  std::vector<std::string> argv{command.program};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  auto child = spawn_child(argv, {.executable = std::move(*path),
                                  .environment = build_environment(command),
                                  .controlling_terminal = slave.get(),
                                  .pidfd = true,
                                  .describe = os_error});
  if (!child) return err(fmt::format("cannot start \"{}\": {}", command.program, child.error()));
  // Only the shell holds the slave side from here on, so its end shows as the end of output.
  slave.reset();
  keep_in_background(std::move(*child), *terminal);
  return std::unique_ptr<ConsoleMaster>(std::make_unique<OpenptyMaster>(std::move(terminal)));
}

}  // namespace quillon::platform
