// The pieces of serialize_ws_message: the flat `input` message and the writers of the fields
// that carry records. Each field writer writes the comma that separates it from the previous
// member, its key, ":" and its value (a list as [...], [] when empty; an absent record as null).
// Stateless; the writer belongs to the caller.
#pragma once

#include <optional>
#include <vector>

#include "protocol/json_writer.h"
#include "protocol/records.h"

namespace quillon {

// {"type":"input","action":<tag>,<the event's fields>}
void serialize_input_message(const InputEvent& event, JsonWriter& writer);

void write_commands_field(const std::vector<Command>& commands, JsonWriter& writer);
void write_entries_field(const std::vector<FileEntry>& entries, JsonWriter& writer);
void write_screen_info_field(const std::optional<ScreenInfo>& screen_info, JsonWriter& writer);
void write_info_field(const std::optional<AppWindowInfo>& info, JsonWriter& writer);
void write_apps_field(const std::vector<RunningApp>& apps, JsonWriter& writer);
void write_browser_tabs_field(const std::vector<BrowserTab>& tabs, JsonWriter& writer);
void write_terminal_tabs_field(const std::vector<TerminalTab>& tabs, JsonWriter& writer);
void write_windows_field(const std::vector<WindowListItem>& windows, JsonWriter& writer);
void write_chats_field(const std::vector<MessagesChat>& chats, JsonWriter& writer);

}  // namespace quillon
