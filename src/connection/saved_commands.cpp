#include "connection/saved_commands.h"

#include <fmt/format.h>

#include "base/uuid.h"

namespace quillon {

std::optional<Command> SavedCommands::find(std::string_view id) const {
  return commands_.read([&](const std::vector<Command>& list) -> std::optional<Command> {
    for (const auto& c : list)
      if (c.id == id) return c;
    return std::nullopt;
  });
}

Status SavedCommands::add(std::string name, std::string command) {
  if (name.size() + command.size() > kMaxSavedCommandBytes)
    return err(fmt::format("name and command together exceed {} bytes", kMaxSavedCommandBytes));
  Command added{new_uuid_v4_string(), std::move(name), std::move(command), std::nullopt};
  const bool stored = commands_.write([&](std::vector<Command>& list) {
    if (list.size() >= kMaxSavedCommands) return false;
    list.push_back(std::move(added));
    return true;
  });
  if (!stored) return err(fmt::format("the list already holds {} commands", kMaxSavedCommands));
  return {};
}

}  // namespace quillon
