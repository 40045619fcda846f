// PtySession: a connection's interactive terminal, the shell "zsh" in a pseudo-terminal of 50
// rows by 120 columns.
//
// create() starts the shell and a reader thread of its own, which reads the shell's output in
// reads of 4096 bytes, repairs each read's text by itself (a character split between two reads
// becomes replacement characters), appends it to a history of at most 1000 chunks and then sends
// it on the output channel (capacity 100), blocking while the channel is full. The channel ends
// (try_receive answers kClosed) when the reader stops: at the end of the shell's output, at a
// read error, or when the receiver is gone.
//
// The session is used by its connection's task only (one thread at a time). Dropping it does not
// stop the reader, which holds its own references to the terminal and the history: the reader
// ends at its next read result, and only then does the terminal close and the shell get hung up.
// Dropping the receiver as well makes the reader's next send fail, so it ends at the shell's next
// output. The session stays usable for input and history after its reader has ended.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "base/locked.h"
#include "base/result.h"
#include "platform/pseudo_console.h"

namespace quillon {

struct PtyStarted;

class PtySession {
 public:
  // Starts "zsh" with TERM=xterm-256color and LANG=ja_JP.UTF-8 added to the program's
  // environment. Fails with the system's description when the terminal cannot be opened, the
  // shell cannot be started or the reader thread cannot be made; no session exists then.
  static Result<PtyStarted> create();

  // The same around a master side that is already running (the seam the tests use).
  static Result<PtyStarted> start(std::unique_ptr<platform::ConsoleMaster> console);

  PtySession(PtySession&&) noexcept = default;
  PtySession& operator=(PtySession&&) noexcept = default;

  // Writes every byte of `input` into the terminal and flushes, taking the writer on first use;
  // blocks until the terminal has taken them. Fails with the system's description.
  Status write_input(std::string_view input);

  // Every chunk of the history, oldest first, joined with nothing between them.
  std::string get_history() const;

  struct MasterSide {
    std::unique_ptr<platform::ConsoleMaster> console;
    std::unique_ptr<platform::ConsoleWriter> writer;  // taken by the first write_input
  };
  using SharedMaster = std::shared_ptr<Locked<MasterSide>>;
  using SharedHistory = std::shared_ptr<Locked<std::deque<std::string>>>;

 private:
  PtySession(SharedMaster master, SharedHistory history);

  SharedMaster master_;
  SharedHistory history_;
};

// A new session and the receiving end of its output channel, which the connection keeps apart.
struct PtyStarted {
  PtySession session;
  Receiver<std::string> output_rx;
};

// The reader thread's body: runs until the end of output, a read error or a failed send.
void pty_reader_loop(PtySession::SharedMaster master, PtySession::SharedHistory history,
                     Sender<std::string> output_tx);

}  // namespace quillon
