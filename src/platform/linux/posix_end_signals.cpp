// The handler runs on whichever thread the system picks and may interrupt anything, so it only
// touches one atomic word and writes a byte into a pipe; the end itself runs on the watcher's
// thread. The handlers are reset by every exec, so children start with these signals at their
// default as they would anyway.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "platform/child_process.h"
#include "platform/end_requests.h"

namespace quillon::platform {
namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Bit 0: a request ends the process at once. Bits 1 to 7: the signal of the first request. Bits 8
// to 14: the signal of a request after it. Bit 15: the end writes its last lines, and a request
// waits for them while the outputs take writes. One word, changed by single atomic operations, so
// the handler and write_last_lines() never miss each other.
constexpr unsigned kImmediate = 1u;
constexpr unsigned kFirstShift = 1;
constexpr unsigned kLaterShift = 8;
constexpr unsigned kSignalMask = 0x7fu;
constexpr unsigned kLastLines = 1u << 15;
std::atomic<unsigned> g_state{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

int g_wake_fd = -1;  // the pipe's writing end, set before any handler is installed
// A child forked by a library keeps the handler until its exec: there the signal is its own.
pid_t g_watching_pid = 0;

int first_signal(unsigned state) {
  return static_cast<int>((state >> kFirstShift) & kSignalMask);
}
int later_signal(unsigned state) {
  return static_cast<int>((state >> kLaterShift) & kSignalMask);
}

// Async-signal-safe: with the default disposition and the signal let through on this thread,
// the signal ends the whole process.
[[noreturn]] void die_by(int signal) {
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  ::sigaction(signal, &by_default, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

// Async-signal-safe. Whether a short line written now to standard output or standard error would
// go out, or fail, without waiting: a closed descriptor, a pipe with no reader and a terminal
// that has hung up wait on nothing either.
bool outputs_take_writes() {
  pollfd outputs[] = {{STDOUT_FILENO, POLLOUT, 0}, {STDERR_FILENO, POLLOUT, 0}};
  int ready;
  while ((ready = ::poll(outputs, 2, 0)) < 0 && errno == EINTR) {
  }
  if (ready < 0) return false;
  for (const pollfd& output : outputs) {
    if (!(output.revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL))) return false;
  }
  return true;
}

void on_end_signal(int signal) {
  if (::getpid() != g_watching_pid) die_by(signal);
  const int saved = errno;
  const auto bits = static_cast<unsigned>(signal) & kSignalMask;
  unsigned state = g_state.load();
  unsigned next;
  do {
    if (state & kImmediate) {
      if (!(state & kLastLines) || !outputs_take_writes()) die_by(signal);
    }
    next = first_signal(state) == 0 && !(state & kImmediate)
               ? state | bits << kFirstShift
               : (state & ~(kSignalMask << kLaterShift)) | bits << kLaterShift;
  } while (!g_state.compare_exchange_weak(state, next));
  // The end is under way and lets this one through later.
  if (first_signal(state) != 0 || (state & kImmediate)) {
    errno = saved;
    return;
  }

  const char byte = 1;
  while (::write(g_wake_fd, &byte, 1) < 0 && errno == EINTR) {
  }
  errno = saved;
}

}  // namespace

void watch_end_requests(std::function<void(EndRequest)> end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    log_err("Cannot watch for the signals that end the program: {}", describe_errno(errno));
    return;
  }
  try {
    std::thread([read_fd = fds[0], end = std::move(end)] {
      char byte = 0;
      while (::read(read_fd, &byte, 1) < 0 && errno == EINTR) {
      }
      // A pipe that failed would never wake this thread again: then the end runs now, as for a
      // SIGTERM, rather than never.
      const int signal = first_signal(g_state.load());
      const EndRequest request{signal != 0 ? signal : SIGTERM};
      end(request);
      // Past an end that returned, every later request would be swallowed.
      end_as_requested(request);
    }).detach();
  } catch (const std::system_error& e) {
    log_err("Cannot watch for the signals that end the program: {}", e.what());
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  g_wake_fd = fds[1];
  g_watching_pid = ::getpid();

  struct sigaction action {};
  action.sa_handler = on_end_signal;
  sigemptyset(&action.sa_mask);
  for (int signal : kEndSignals) sigaddset(&action.sa_mask, signal);
  // Interrupted system calls of the other threads carry on as if nothing had come.
  action.sa_flags = SA_RESTART;
  for (int signal : kEndSignals) {
    // A signal ignored from the start stays ignored: whoever started the program asked for that
    // (nohup for the hang-up, a shell's background job for the Ctrl-C).
    struct sigaction before {};
    if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

void write_last_lines(const std::function<void()>& write) {
  if (int signal = later_signal(g_state.fetch_or(kImmediate | kLastLines));
      signal != 0 && !outputs_take_writes()) {
    die_by(signal);
  }
  write();
  if (int signal = later_signal(g_state.fetch_and(~kLastLines)); signal != 0) die_by(signal);
}

void end_as_requested(EndRequest request) {
  die_by(request.signal);
}

}  // namespace quillon::platform
