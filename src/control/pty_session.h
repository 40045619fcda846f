// PtySession: a connection's interactive terminal, the shell "zsh" in a pseudo-terminal of 50
// rows by 120 columns.
//
// create() starts the shell and a reader thread of its own, which reads the shell's output in
// reads of 4096 bytes, repairs each read's text by itself (a character split between two reads
// becomes replacement characters), appends it to a history of at most 1000 chunks and then sends
// it on the output channel (capacity 100), blocking while the channel is full. The channel ends
// (try_receive answers kClosed) when the reader stops: at the end of the shell's output, at a
// read error, when the session ends or when the receiver is gone. Input goes through a queue to
// a writer thread of the session's own, started by the first write_input, so that a terminal
// that takes input slowly never holds up the caller while the output goes on being read.
//
// The session is used by its connection's task only (one thread at a time). The session ends
// when it is dropped or replaced, or when the shell's output ends (the shell exited): the
// terminal is hung up, the shell gets SIGHUP and is reaped, queued input is dropped, and both
// threads end at once, without waiting for more output. A reader blocked on a full channel ends
// when the receiver goes, so the connection drops both together. After a read error the session
// stays usable for input and history; after its end only the history remains and input is
// dropped without an error.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/channel.h"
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
  PtySession& operator=(PtySession&& other) noexcept;  // ends the session it replaces
  ~PtySession();

  // Queues every byte of `input` for the terminal and returns at once; the writer thread
  // writes queued inputs whole and in order. The first call takes the terminal's writer and
  // starts that thread, and fails with the system's description when either cannot be done.
  // A failed write is logged by the writer thread.
  Status write_input(std::string_view input);

  // Every chunk of the history, oldest first, joined with nothing between them.
  std::string get_history() const;

  struct Shared;  // what the session shares with its threads

 private:
  explicit PtySession(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
};

// A new session and the receiving end of its output channel, which the connection keeps apart.
struct PtyStarted {
  PtySession session;
  Receiver<std::string> output_rx;
};

// The reader thread's body: runs until the end of output, a read error, the session's end or a
// failed send; the end of output ends the session.
void pty_reader_loop(std::shared_ptr<PtySession::Shared> shared, Sender<std::string> output_tx);

}  // namespace quillon
