// SavedCommands: the phone's saved commands, the two defaults first, then each added one at the
// end; entries are never removed or changed.
//
// The list goes to every phone at its admission and stays until the program ends, so it is
// bounded: kMaxSavedCommands entries of at most kMaxSavedCommandBytes (name and command text
// together). Even with every byte escaped (six bytes each) the list then stays under the 16 MiB
// that a phone's message may hold, and a phone's paste of a script still fits one command.
//
// Thread-safe; shared (shared_ptr) by every connection for the life of the process.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/locked.h"
#include "base/result.h"
#include "protocol/records.h"

namespace quillon {

inline constexpr size_t kMaxSavedCommands = 100;
inline constexpr size_t kMaxSavedCommandBytes = 16 * 1024;

class SavedCommands {
 public:
  explicit SavedCommands(std::vector<Command> initial) : commands_(std::move(initial)) {}

  // The first command with exactly this id.
  std::optional<Command> find(std::string_view id) const;

  // Appends a command with a new id and no icon. Refused, with the reason as text, when the
  // texts are too long or the list is full; the list is then unchanged.
  Status add(std::string name, std::string command);

  std::vector<Command> list() const { return commands_.get(); }

 private:
  Locked<std::vector<Command>> commands_;
};

}  // namespace quillon
