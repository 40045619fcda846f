#include "control/pty_session.h"

#include <array>
#include <system_error>
#include <thread>
#include <utility>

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
  auto master = std::make_shared<Locked<MasterSide>>();
  master->unsafe_value().console = std::move(console);
  auto history = std::make_shared<Locked<std::deque<std::string>>>();
  auto [output_tx, output_rx] = make_channel<std::string>(kOutputCapacity);
  try {
    std::thread(pty_reader_loop, master, history, std::move(output_tx)).detach();
  } catch (const std::system_error& e) {
    // The master goes with this frame, which closes the terminal and hangs up the shell.
    return err(e.what());
  }
  return PtyStarted{PtySession(std::move(master), std::move(history)), std::move(output_rx)};
}

PtySession::PtySession(SharedMaster master, SharedHistory history)
    : master_(std::move(master)), history_(std::move(history)) {}

Status PtySession::write_input(std::string_view input) {
  return master_->write([&](MasterSide& side) -> Status {
    if (!side.writer) {
      auto writer = side.console->take_writer();
      if (!writer) return err(writer.error());
      side.writer = std::move(*writer);
    }
    if (auto written = side.writer->write_all(input); !written) return written;
    return side.writer->flush();
  });
}

std::string PtySession::get_history() const {
  return history_->read([](const std::deque<std::string>& chunks) {
    std::string all;
    size_t total = 0;
    for (const auto& c : chunks) total += c.size();
    all.reserve(total);
    for (const auto& c : chunks) all += c;
    return all;
  });
}

void pty_reader_loop(PtySession::SharedMaster master, PtySession::SharedHistory history,
                     Sender<std::string> output_tx) {
  auto cloned =
      master->write([](PtySession::MasterSide& side) { return side.console->clone_reader(); });
  if (!cloned) {
    log_err("Failed to clone PTY reader: {}", cloned.error());
    return;
  }
  std::unique_ptr<platform::ConsoleReader> reader = std::move(*cloned);
  std::array<char, kReadSize> buf;
  for (;;) {
    auto n = reader->read(buf.data(), buf.size());
    if (!n) {
      log_err("PTY read error: {}", n.error());
      return;
    }
    if (*n == 0) return;
    std::string chunk = repair_utf8(std::string_view(buf.data(), *n));
    history->write([&](std::deque<std::string>& chunks) {
      chunks.push_back(chunk);
      if (chunks.size() > kHistoryChunks) chunks.pop_front();
    });
    if (!output_tx.send_blocking(std::move(chunk))) return;
  }
}

}  // namespace quillon
