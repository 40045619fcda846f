// serialize_ws_message: every message written from the one field table of message_fields.h.
#include "protocol/message_writer.h"

#include <type_traits>

#include "protocol/message_fields.h"
#include "protocol/protocol.h"

namespace quillon {
namespace {

// Declared ahead because write_value and write_fields call each other: a record nested in a
// message is written by write_value, which writes its members through write_fields.
template <class T>
void write_value(const T& value, JsonWriter& writer);

// The fields that carry records are written by their named writers.
void write_record_field(const std::vector<Command>& v, JsonWriter& w) {
  // Each overload matches exactly one member type that carries records. Its named writer writes
  // the key itself, which is why write_fields skips quoted_key for these members.
  write_commands_field(v, w);
}
void write_record_field(const std::vector<FileEntry>& v, JsonWriter& w) {
  write_entries_field(v, w);
}
void write_record_field(const std::optional<ScreenInfo>& v, JsonWriter& w) {
  write_screen_info_field(v, w);
}
void write_record_field(const std::optional<AppWindowInfo>& v, JsonWriter& w) {
  write_info_field(v, w);
}
void write_record_field(const std::vector<RunningApp>& v, JsonWriter& w) {
  write_apps_field(v, w);
}
void write_record_field(const std::vector<BrowserTab>& v, JsonWriter& w) {
  write_browser_tabs_field(v, w);
}
void write_record_field(const std::vector<TerminalTab>& v, JsonWriter& w) {
  write_terminal_tabs_field(v, w);
}
void write_record_field(const std::vector<WindowListItem>& v, JsonWriter& w) {
  write_windows_field(v, w);
}
void write_record_field(const std::vector<MessagesChat>& v, JsonWriter& w) {
  write_chats_field(v, w);
}

// Fields are written in table order. If a write_record_field overload accepts the member's type,
// that writer emits key and value; otherwise the table's prebuilt "name": key is appended and the
// value written generically. The named writers hard-code their keys, so a member renamed in the
// table would no longer match its written key.
template <class T>
void write_fields(const T& value, JsonWriter& writer) {
  protocol::for_each_field<T>([&](const auto& field) {
    const auto& member = value.*field.member;
    if constexpr (requires { write_record_field(member, writer); }) {
      write_record_field(member, writer);
    } else {
      writer.quoted_key(field.json_key);
      write_value(member, writer);
    }
  });
}

// std::string is tested first, and bool before is_integral, because bool is integral and would
// otherwise be written as 1 rather than true. An empty optional becomes null and an empty vector
// becomes []. Any other type must be a reflected record; a type without a Fields entry fails to
// compile.
template <class T>
void write_value(const T& value, JsonWriter& writer) {
  if constexpr (std::is_same_v<T, std::string>) {
    writer.string(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    writer.boolean(value);
  } else if constexpr (std::is_integral_v<T>) {
    writer.integer(value);
  } else if constexpr (protocol::kIsOptional<T>) {
    if (value) {
      write_value(*value, writer);
    } else {
      writer.null();
    }
  } else if constexpr (protocol::kIsVector<T>) {
    writer.begin_array();
    for (const auto& item : value) write_value(item, writer);
    writer.end_array();
  } else {
    static_assert(protocol::Reflected<T>);
    writer.begin_object();
    write_fields(value, writer);
    writer.end_object();
  }
}

// {"type":<tag>, then the fields}
template <class T>
void write_message(const T& message, JsonWriter& writer) {
  // "type" is always the first member. For a unit message it is the only one, giving
  // {"type":"close_window"}.
  writer.begin_object();
  writer.quoted_key("\"type\":");
  writer.string(T::kTag);
  if constexpr (!std::is_empty_v<T>) write_fields(message, writer);
  writer.end_object();
}

}  // namespace

// The event is not nested. Its kTag goes under "action" and its fields follow at the same level,
// so a MouseMove at 10,20 ends in ,"x":10,"y":20}. quoted_key appends the fixed "type" member and
// the "action" key as one piece, leaving no comma before the tag string.
void serialize_input_message(const InputEvent& event, JsonWriter& writer) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        writer.begin_object();
        writer.quoted_key("\"type\":\"input\",\"action\":");
        writer.string(E::kTag);
        write_fields(e, writer);
        writer.end_object();
      },
      event);
}

// Each named writer goes through quoted_key, which adds the separating comma whenever a member has
// already been written in this object.
void write_commands_field(const std::vector<Command>& commands, JsonWriter& writer) {
  writer.quoted_key("\"commands\":");
  write_value(commands, writer);
}
void write_entries_field(const std::vector<FileEntry>& entries, JsonWriter& writer) {
  writer.quoted_key("\"entries\":");
  write_value(entries, writer);
}
void write_screen_info_field(const std::optional<ScreenInfo>& screen_info, JsonWriter& writer) {
  writer.quoted_key("\"screen_info\":");
  write_value(screen_info, writer);
}
void write_info_field(const std::optional<AppWindowInfo>& info, JsonWriter& writer) {
  writer.quoted_key("\"info\":");
  write_value(info, writer);
}
void write_apps_field(const std::vector<RunningApp>& apps, JsonWriter& writer) {
  writer.quoted_key("\"apps\":");
  write_value(apps, writer);
}
void write_browser_tabs_field(const std::vector<BrowserTab>& tabs, JsonWriter& writer) {
  writer.quoted_key("\"tabs\":");
  write_value(tabs, writer);
}
void write_terminal_tabs_field(const std::vector<TerminalTab>& tabs, JsonWriter& writer) {
  writer.quoted_key("\"tabs\":");
  write_value(tabs, writer);
}
void write_windows_field(const std::vector<WindowListItem>& windows, JsonWriter& writer) {
  writer.quoted_key("\"windows\":");
  write_value(windows, writer);
}
void write_chats_field(const std::vector<MessagesChat>& chats, JsonWriter& writer) {
  writer.quoted_key("\"chats\":");
  write_value(chats, writer);
}

// Appends to out without clearing it, so text already in out stays in front of the message. The
// writer starts with no pending comma.
void serialize_ws_message(const WsMessage& message, std::string& out) {
  JsonWriter writer(out);
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, msg::Input>) {
          serialize_input_message(m.event, writer);
        } else {
          write_message(m, writer);
        }
      },
      message);
}

// The 128 bytes are only a reservation; a longer message grows the string as usual.
std::string to_json_text(const WsMessage& message) {
  std::string out;
  out.reserve(128);
  serialize_ws_message(message, out);
  return out;
}

namespace {

// Writes one record as a top-level object with no "type" member; empty std::optional members
// appear as null rather than being left out.
template <class Record>
std::string record_text(const Record& record) {
  std::string out;
  out.reserve(128);
  JsonWriter writer(out);
  write_value(record, writer);
  return out;
}

}  // namespace

std::string to_json_text(const IceCandidateInit& candidate) {
  return record_text(candidate);
}
std::string to_json_text(const ConnectionRequest& request) {
  return record_text(request);
}
std::string to_json_text(const ConnectionInfo& info) {
  return record_text(info);
}
std::string to_json_text(const ConnectionStatus& status) {
  return record_text(status);
}
std::string to_json_text(const TunnelInfo& info) {
  return record_text(info);
}
std::string to_json_text(const CloudflaredStatus& status) {
  return record_text(status);
}

}  // namespace quillon
