/*
 * Writes each log line to standard output or standard error in one write loop under a process-wide
 * mutex, so lines from different threads never interleave.
 */
#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace quillon {
namespace {

std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}

void write_all(int fd, std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  // The newline is appended before locking, so the line and its end go out under one hold of the
  // lock.
  std::lock_guard lock(log_mutex());
  const char* p = buf.data();
  size_t left = buf.size();
  // write may take fewer bytes than asked, so the loop resumes after them and retries on EINTR.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report a failing log stream
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void write_out_line(std::string_view line) {
  write_all(STDOUT_FILENO, line);
}
void write_err_line(std::string_view line) {
  write_all(STDERR_FILENO, line);
}

}  // namespace quillon
