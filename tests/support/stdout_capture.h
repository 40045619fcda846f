// Captures what the program writes on its standard output (fd 1) or standard error (fd 2) while
// the capture lives, and passes it on when it ends, so that failures reported meanwhile still
// reach the test's output. The text can be read while the capture goes on, for a test that waits
// for a line. Test-only; one capture of a stream at a time.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/test_files.h"

namespace quillon::test {

template <int Fd>
class StreamCapture {
 public:
  // Without a path the text goes to a file of its own under the test's temporary folder.
  StreamCapture() : StreamCapture(next_path()) { own_file_ = true; }
  explicit StreamCapture(std::string path) : path_(std::move(path)) {
    std::fflush(nullptr);
    saved_ = ::fcntl(Fd, F_DUPFD_CLOEXEC, 0);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, Fd);
    ::close(fd);
  }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;
  ~StreamCapture() {
    (void)stop();
    if (own_file_) ::unlink(path_.c_str());
  }
  std::string text() const { return read_file(path_); }

  // Ends the capture (once), passes the text on to the real stream and returns it.
  std::string stop() {
    if (saved_ < 0) return text();
    std::fflush(nullptr);
    ::dup2(saved_, Fd);
    ::close(saved_);
    saved_ = -1;
    std::string captured = text();
    std::FILE* stream = Fd == STDERR_FILENO ? stderr : stdout;
    std::fwrite(captured.data(), 1, captured.size(), stream);
    std::fflush(stream);
    return captured;
  }

 private:
  static std::string next_path() {
    static int n = 0;
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp ? tmp : "/tmp") + "/stream-capture-" + std::to_string(::getpid()) + "-" +
           std::to_string(Fd) + "-" + std::to_string(++n);
  }

  std::string path_;
  bool own_file_ = false;
  int saved_ = -1;
};

using StdoutCapture = StreamCapture<STDOUT_FILENO>;
using StderrCapture = StreamCapture<STDERR_FILENO>;

}  // namespace quillon::test
