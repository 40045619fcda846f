// Captures what the program writes on its standard output (fd 1) while the capture lives, and
// passes it on when it ends, so that failures reported meanwhile still reach the test's output.
// Test-only; one at a time.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/test_files.h"

namespace quillon::test {

class StdoutCapture {
 public:
  // Without a path the text goes to a file of its own under the test's temporary folder.
  StdoutCapture() : StdoutCapture(next_path()) {}
  explicit StdoutCapture(std::string path) : path_(std::move(path)) {
    std::fflush(stdout);
    saved_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  ~StdoutCapture() { (void)stop(); }
  std::string text() const { return read_file(path_); }

  // Ends the capture (once), passes the text on to the real standard output and returns it.
  std::string stop() {
    if (saved_ < 0) return text();
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
    std::string captured = text();
    std::fwrite(captured.data(), 1, captured.size(), stdout);
    std::fflush(stdout);
    return captured;
  }

 private:
  static std::string next_path() {
    static int n = 0;
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp ? tmp : "/tmp") + "/stdout-capture-" + std::to_string(::getpid()) + "-" +
           std::to_string(++n);
  }

  std::string path_;
  int saved_ = -1;
};

}  // namespace quillon::test
