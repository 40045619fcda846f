// PipeConsole: a ConsoleMaster over two pipes, for what a real terminal cannot show reliably
// (reads that end exactly where the test wants, failing reads). Test-only.
//
// The test writes the "shell's output" with emit() and ends it with end_output(); whatever the
// session writes as input comes out of read_input(), and the input pipe's 64 KiB stand for a
// terminal that takes no more input until the test reads. Destroying the master hangs up as a
// terminal does: blocked and later reads end and writes fail at once. gone() turns true once
// the master and every reader and writer made from it have been destroyed, which shows that the
// session's threads ended.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/pseudo_console.h"

namespace quillon::test {

class PipeConsole {
 public:
  struct Shared {
    int output_read = -1;
    int input_write = -1;  // non-blocking; writes wait in poll, beside the hang-up
    int hang_up_read = -1;
    int hang_up_write = -1;
    std::string clone_error;   // clone_reader fails with this text when set
    std::string writer_error;  // take_writer fails with this text when set
    std::string read_error;    // a read at the end of output fails with this text when set
    std::atomic<bool> fail_writes{false};  // writes of input fail while set, and are counted
    std::atomic<int> failed_writes{0};
    ~Shared() {
      for (int fd : {output_read, input_write, hang_up_read, hang_up_write}) ::close(fd);
    }
    // Waits until `fd` is ready for `events`; false once the master is gone.
    bool wait(int fd, short events) const {
      pollfd fds[2] = {{fd, events, 0}, {hang_up_read, POLLIN, 0}};
      while (::poll(fds, 2, -1) < 0) {
      }
      return fds[1].revents == 0;
    }
  };

  PipeConsole() {
    int out[2], in[2], hang_up[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0 ||
        ::pipe2(hang_up, O_CLOEXEC) != 0 || ::fcntl(in[1], F_SETFL, O_NONBLOCK) != 0)
      std::abort();
    shared_ = std::make_shared<Shared>();
    settings_ = shared_.get();
    shared_->output_read = out[0];
    output_write_ = out[1];
    shared_->input_write = in[1];
    input_read_ = in[0];
    shared_->hang_up_read = hang_up[0];
    shared_->hang_up_write = hang_up[1];
  }
  ~PipeConsole() {
    end_output();
    ::close(input_read_);
  }
  PipeConsole(const PipeConsole&) = delete;
  PipeConsole& operator=(const PipeConsole&) = delete;

  // The texts are set before master() hands the console over; the write failures may change
  // while the master or something made from it lives.
  Shared& settings() { return *settings_; }

  // The master side; call once and hand it to the session.
  std::unique_ptr<platform::ConsoleMaster> master();

  // False once nobody reads the output any more (ignore SIGPIPE to see it).
  bool emit(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(output_write_, bytes.data(), bytes.size());
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  void end_output() {
    if (output_write_ >= 0) ::close(output_write_);
    output_write_ = -1;
  }
  std::string read_input(size_t n) {
    std::string got(n, '\0');
    size_t off = 0;
    while (off < n) {
      ssize_t r = ::read(input_read_, got.data() + off, n - off);
      if (r <= 0) break;
      off += static_cast<size_t>(r);
    }
    got.resize(off);
    return got;
  }
  // True while a writer would have to wait: the input pipe holds all it can.
  bool input_full() const {
    int waiting = 0;
    return ::ioctl(input_read_, FIONREAD, &waiting) == 0 &&
           waiting == ::fcntl(input_read_, F_GETPIPE_SZ);
  }
  bool gone() const { return watch_.expired(); }

 private:
  class Reader final : public platform::ConsoleReader {
   public:
    explicit Reader(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    Result<size_t> read(char* buf, size_t size) override {
      if (!s_->wait(s_->output_read, POLLIN)) return size_t{0};
      ssize_t n = ::read(s_->output_read, buf, size);
      if (n < 0) return err("pipe read failed");
      if (n == 0 && !s_->read_error.empty()) return err(s_->read_error);
      return static_cast<size_t>(n);
    }

   private:
    std::shared_ptr<Shared> s_;
  };
  class Writer final : public platform::ConsoleWriter {
   public:
    explicit Writer(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    Status write_all(std::string_view bytes) override {
      if (s_->fail_writes) {
        ++s_->failed_writes;
        return err("pipe write failed");
      }
      while (!bytes.empty()) {
        ssize_t n = ::write(s_->input_write, bytes.data(), bytes.size());
        if (n > 0) {
          bytes.remove_prefix(static_cast<size_t>(n));
        } else if (errno != EAGAIN) {
          return err("pipe write failed");
        } else if (!s_->wait(s_->input_write, POLLOUT)) {
          return err("hung up");
        }
      }
      return {};
    }
    Status flush() override { return {}; }

   private:
    std::shared_ptr<Shared> s_;
  };
  class Master final : public platform::ConsoleMaster {
   public:
    explicit Master(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    ~Master() override { ::close(std::exchange(s_->hang_up_write, -1)); }
    Master(const Master&) = delete;
    Master& operator=(const Master&) = delete;
    Result<std::unique_ptr<platform::ConsoleReader>> clone_reader() override {
      if (!s_->clone_error.empty()) return err(s_->clone_error);
      return std::unique_ptr<platform::ConsoleReader>(std::make_unique<Reader>(s_));
    }
    Result<std::unique_ptr<platform::ConsoleWriter>> take_writer() override {
      if (!s_->writer_error.empty()) return err(s_->writer_error);
      return std::unique_ptr<platform::ConsoleWriter>(std::make_unique<Writer>(s_));
    }

   private:
    std::shared_ptr<Shared> s_;
  };

  std::shared_ptr<Shared> shared_;  // given away by master(); watched through watch_
  std::weak_ptr<Shared> watch_;
  Shared* settings_ = nullptr;
  int output_write_ = -1;
  int input_read_ = -1;
};

inline std::unique_ptr<platform::ConsoleMaster> PipeConsole::master() {
  watch_ = shared_;
  return std::make_unique<Master>(std::move(shared_));
}

}  // namespace quillon::test
