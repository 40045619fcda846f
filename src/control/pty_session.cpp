#include "control/pty_session.h"

#include <array>
#include <atomic>
#include <deque>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/locked.h"
#include "base/log.h"
#include "base/utf8.h"

namespace quillon {
namespace {

constexpr platform::ConsoleSize kConsoleSize{
    .rows = 50, .cols = 120, .pixel_width = 0, .pixel_height = 0};
constexpr size_t kReadSize = 4096;
constexpr size_t kHistoryChunks = 1000;
constexpr size_t kOutputCapacity = 100;

}  // namespace

struct PtySession::Shared {
  struct MasterSide {
    std::unique_ptr<platform::ConsoleMaster> console;  // gone once the session has ended
    std::optional<Sender<std::string>> input_tx;       // to the writer thread, once it runs
  };
  Locked<MasterSide> master;
  Locked<std::deque<std::string>> history;
  std::atomic<bool> ended{false};

  // Destroying the master hangs the terminal up, which wakes both threads; letting go of the
  // input queue ends the writer when it waits for input.
  void end() {
    std::unique_ptr<platform::ConsoleMaster> console;
    std::optional<Sender<std::string>> input_tx;
    master.write([&](MasterSide& side) {
      ended = true;
      console = std::move(side.console);
      input_tx = std::move(side.input_tx);
    });
  }
};

namespace {

// The writer thread's body: writes each queued input whole, in order, until the session ends.
void pty_writer_loop(std::shared_ptr<PtySession::Shared> shared, Receiver<std::string> input_rx,
                     std::unique_ptr<platform::ConsoleWriter> writer) {
  while (auto input = input_rx.receive()) {
    if (shared->ended) return;
    Status written = writer->write_all(*input);
    if (written) written = writer->flush();
    // A write cut short by the session's own end is no failure.
    if (!written && !shared->ended) log_err("[PTY] Write error: {}", written.error());
  }
}

}  // namespace

Result<PtyStarted> PtySession::create() {
  platform::ConsoleCommand command{
      .program = "zsh",
      .args = {},
      .env = {{"TERM", "xterm-256color"}, {"LANG", "ja_JP.UTF-8"}},
  };
  auto console = platform::start_in_pseudo_console(kConsoleSize, command);
  if (!console) return err(console.error());
  return start(std::move(*console));
}

Result<PtyStarted> PtySession::start(std::unique_ptr<platform::ConsoleMaster> console) {
  auto shared = std::make_shared<Shared>();
  shared->master.unsafe_value().console = std::move(console);
  auto [output_tx, output_rx] = make_channel<std::string>(kOutputCapacity);
  try {
    std::thread(pty_reader_loop, shared, std::move(output_tx)).detach();
  } catch (const std::system_error& e) {
    shared->end();  // hangs up the shell that has no reader
    return err(e.what());
  }
  return PtyStarted{PtySession(std::move(shared)), std::move(output_rx)};
}

PtySession::PtySession(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

PtySession& PtySession::operator=(PtySession&& other) noexcept {
  if (this != &other) {
    if (shared_) shared_->end();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

PtySession::~PtySession() {
  if (shared_) shared_->end();
}

Status PtySession::write_input(std::string_view input) {
  return shared_->master.write([&](Shared::MasterSide& side) -> Status {
    if (!side.console) return {};  // the session has ended: the input goes nowhere
    if (!side.input_tx) {
      auto writer = side.console->take_writer();
      if (!writer) return err(writer.error());
      auto [input_tx, input_rx] = make_channel<std::string>(0);
      try {
        std::thread(pty_writer_loop, shared_, std::move(input_rx), std::move(*writer)).detach();
      } catch (const std::system_error& e) {
        return err(e.what());
      }
      side.input_tx = std::move(input_tx);
    }
    // The queue is unbounded, so this never waits; it refuses only once the session ended.
    (void)side.input_tx->try_send(std::string(input));
    return {};
  });
}

std::string PtySession::get_history() const {
  return shared_->history.read([](const std::deque<std::string>& chunks) {
    std::string all;
    size_t total = 0;
    for (const auto& c : chunks) total += c.size();
    all.reserve(total);
    for (const auto& c : chunks) all += c;
    return all;
  });
}

void pty_reader_loop(std::shared_ptr<PtySession::Shared> shared, Sender<std::string> output_tx) {
  using ReaderResult = Result<std::unique_ptr<platform::ConsoleReader>>;
  auto cloned = shared->master.write([](PtySession::Shared::MasterSide& side) -> ReaderResult {
    if (!side.console) return std::unique_ptr<platform::ConsoleReader>();  // ended already
    return side.console->clone_reader();
  });
  if (!cloned) {
    log_err("Failed to clone PTY reader: {}", cloned.error());
    return;
  }
  std::unique_ptr<platform::ConsoleReader> reader = std::move(*cloned);
  if (!reader) return;
  std::array<char, kReadSize> buf;
  for (;;) {
    auto n = reader->read(buf.data(), buf.size());
    if (!n) {
      if (!shared->ended) log_err("PTY read error: {}", n.error());
      return;
    }
    if (*n == 0) {
      shared->end();  // the shell and everything it started have let go of the terminal
      return;
    }
    std::string chunk = repair_utf8(std::string_view(buf.data(), *n));
    shared->history.write([&](std::deque<std::string>& chunks) {
      chunks.push_back(chunk);
      if (chunks.size() > kHistoryChunks) chunks.pop_front();
    });
    if (!output_tx.send_blocking(std::move(chunk))) return;
  }
}

}  // namespace quillon
