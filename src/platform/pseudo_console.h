// The pseudo-terminal that a terminal session runs its shell in.
//
// start_in_pseudo_console() opens a pseudo-terminal of the given size, starts a command on its
// slave side as the leader of a new session with the terminal as its controlling terminal and
// its standard streams, releases the slave side and hands back the master side. The command is
// reaped when it ends; the master's owner sees its end as the end of output.
//
// A ConsoleMaster may be used from any thread, one at a time (its owner locks it). Readers and
// writers made from it are handles of their own, each used by one thread, and may outlive the
// master. Destroying the master hangs the terminal up: every read of its readers, blocked or
// later, answers the end of output and every write fails, at once; the command is sent SIGHUP,
// as a closing terminal does, and killed if it is still there a few seconds later. The
// pseudo-terminal itself closes when the last reader and writer is gone too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quillon::platform {

struct ConsoleSize {
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
  std::uint16_t pixel_width = 0;
  std::uint16_t pixel_height = 0;
};

struct ConsoleCommand {
  std::string program;  // a bare name is looked up on the search path
  std::vector<std::string> args;
  // Set in the program's own environment, replacing a variable of the same name.
  std::vector<std::pair<std::string, std::string>> env;
};

// The output of the command, as the terminal gives it.
class ConsoleReader {
 public:
  virtual ~ConsoleReader() = default;
  // Blocks until output is there; answers the number of bytes read (at most `size`), 0 at the
  // end of output (the command and everything it started have let go of the terminal, or the
  // terminal was hung up), or the system's description of a failure.
  virtual Result<size_t> read(char* buf, size_t size) = 0;
};

// The input of the command. write_all blocks until the terminal has taken every byte, or
// fails once the terminal is hung up.
class ConsoleWriter {
 public:
  virtual ~ConsoleWriter() = default;
  virtual Status write_all(std::string_view bytes) = 0;
  virtual Status flush() = 0;
};

class ConsoleMaster {
 public:
  virtual ~ConsoleMaster() = default;
  // A new reader of the output; fails with the system's description.
  virtual Result<std::unique_ptr<ConsoleReader>> clone_reader() = 0;
  // The writer of the input; fails with the system's description.
  virtual Result<std::unique_ptr<ConsoleWriter>> take_writer() = 0;
};

// Fails when the terminal cannot be opened or the command cannot be started (not found on the
// search path, not executable), with the system's description; nothing is left open then.
Result<std::unique_ptr<ConsoleMaster>> start_in_pseudo_console(const ConsoleSize& size,
                                                               const ConsoleCommand& command);

}  // namespace quillon::platform
