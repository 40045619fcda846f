// Captures what the program writes on its standard output (fd 1) while the capture lives, and
// passes it on when it ends, so that failures reported meanwhile still reach the test's output.
// Test-only; one at a time.
// Collects what the process writes to standard output (fd 1) while it is alive. Test-only.
// The log writes straight to fd 1, so redirecting the descriptor catches every log line, from
// any thread.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/test_files.h"

#include <cstdlib>
#include <string>

namespace quillon::test {

class StdoutCapture {
 public:
  explicit StdoutCapture(std::string path) : path_(std::move(path)) {
    std::fflush(stdout);
    saved_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  ~StdoutCapture() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    std::string captured = text();
    std::fwrite(captured.data(), 1, captured.size(), stdout);
    std::fflush(stdout);
  }
  std::string text() const { return read_file(path_); }

 private:
  std::string path_;
  StdoutCapture() {
    std::fflush(stdout);
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir ? dir : "/tmp") + "/stdout.XXXXXX";
    fd_ = ::mkstemp(path_.data());
    saved_ = ::dup(1);
    ::dup2(fd_, 1);
  }
  ~StdoutCapture() { stop(); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // What was written so far (the capture goes on).
  std::string text() const {
    std::string out;
    int fd = ::open(path_.c_str(), O_RDONLY);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
  }

  // Restores fd 1 and returns everything written.
  std::string stop() {
    if (saved_ < 0) return text();
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    saved_ = -1;
    std::string out = text();
    ::close(fd_);
    ::unlink(path_.c_str());
    last_ = out;
    return out;
  }

 private:
  std::string path_;
  std::string last_;
  int fd_ = -1;
  int saved_ = -1;
};

}  // namespace quillon::test
