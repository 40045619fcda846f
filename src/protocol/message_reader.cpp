// parse_ws_message: one strict pass over the text of one phone message.
#include <array>
#include <cstddef>
#include <utility>

#include "protocol/json_document.h"
#include "protocol/protocol.h"
#include "protocol/value_reader.h"

namespace quillon {
namespace protocol {
namespace {

// Count of WsMessage alternatives. Every table below has one slot per alternative, so slot i of
// kTags and slot i of kMessageReaders both refer to variant alternative i.
constexpr std::size_t kMessageCount = std::variant_size_v<WsMessage>;

// Collects each alternative's kTag in variant order at compile time. For example, kTags[0] is
// "auth" and kTags[15] is "input", matching the #N comments in messages.h.
template <std::size_t... I>
constexpr std::array<std::string_view, kMessageCount> message_tags(std::index_sequence<I...>) {
  return {std::variant_alternative_t<I, WsMessage>::kTag...};
}
constexpr auto kTags = message_tags(std::make_index_sequence<kMessageCount>{});

// The tags grouped by length, so that a lookup compares only tags of the text's length.
constexpr std::size_t kLongestTag = 21;
// positions holds variant indices grouped by tag length, in variant order within each length.
// start has kLongestTag + 2 slots, so start[n + 1] exists for every n from 0 to 21.
struct TagsByLength {
  std::array<std::uint8_t, kMessageCount> positions{};
  std::array<std::uint8_t, kLongestTag + 2>
      start{};  // positions[start[n]..start[n+1]) have length n
};
// This is a counting sort by length. For each length 0 to 21 it records where that length's run
// begins, then appends every alternative of that length. A tag longer than 21 bytes is never
// placed, so the final start stays below kMessageCount and the static_assert below stops the
// build.
constexpr TagsByLength group_tags_by_length() {
  TagsByLength table;
  std::size_t next = 0;
  for (std::size_t len = 0; len <= kLongestTag; ++len) {
    table.start[len] = static_cast<std::uint8_t>(next);
    for (std::size_t i = 0; i < kMessageCount; ++i) {
      if (kTags[i].size() == len) table.positions[next++] = static_cast<std::uint8_t>(i);
    }
  }
  table.start[kLongestTag + 1] = static_cast<std::uint8_t>(next);
  return table;
}
constexpr TagsByLength kTagsByLength = group_tags_by_length();
static_assert(kTagsByLength.start[kLongestTag + 1] == kMessageCount,
              "a tag is longer than 21 bytes");

using MessageReader = Fault (*)(const Rest&, WsMessage&);

// emplace destroys whatever out held and default-constructs alternative I, which is then filled
// from the members after the tag. Only `input` differs: its payload is an InputEvent standing flat
// beside "type", so it goes to deserialize_input_event instead of read_struct.
template <std::size_t I>
Fault read_message(const Rest& rest, WsMessage& out) {
  using T = std::variant_alternative_t<I, WsMessage>;
  auto& value = out.emplace<I>();
  if constexpr (std::is_same_v<T, msg::Input>) {
    return deserialize_input_event(rest, value.event);
  } else {
    return read_struct(rest, value);
  }
}

// One function pointer per alternative, in variant order. A position from ws_message_tag_from_str
// then dispatches with a single array index.
template <std::size_t... I>
constexpr std::array<MessageReader, kMessageCount> message_readers(std::index_sequence<I...>) {
  return {&read_message<I>...};
}
constexpr auto kMessageReaders = message_readers(std::make_index_sequence<kMessageCount>{});

// In the object form, the tag may stand anywhere, and the scan goes on past the first "type", so a
// second one is caught as tag_repeated. Checks run in order: {"type":5} gives wrong_kind,
// {"type":"x"} gives unknown_tag, and {} gives tag_missing.
Fault read_document(Element root, WsMessage& out) {
  if (root.type() == ElementType::OBJECT) {
    auto object = as_object(root);
    std::optional<std::size_t> position;
    for (simdjson::dom::key_value_pair member : object) {
      if (member.key != "type") continue;
      if (position) return Fault::tag_repeated;
      if (member.value.type() != ElementType::STRING) return Fault::wrong_kind;
      position = ws_message_tag_from_str(as_string(member.value));
      if (!position) return Fault::unknown_tag;
    }
    if (!position) return Fault::tag_missing;
    return kMessageReaders[*position](Rest::of_object(object, "type"), out);
  }
  // In the array form, the tag is element 0 and the fields follow from index 1 in Fields order. []
  // gives tag_missing and [5] gives wrong_kind; a string, number, bool or null at the root also
  // gives wrong_kind.
  if (root.type() == ElementType::ARRAY) {
    auto array = as_array(root);
    auto first = array.begin();
    if (first == array.end()) return Fault::tag_missing;
    Element tag = *first;
    if (tag.type() != ElementType::STRING) return Fault::wrong_kind;
    auto position = ws_message_tag_from_str(as_string(tag));
    if (!position) return Fault::unknown_tag;
    return kMessageReaders[*position](Rest::of_array(array, 1), out);
  }
  return Fault::wrong_kind;
}

// The final return covers a value outside the listed enumerators, which an enum class can still
// hold, so the function returns text on every path.
const char* describe(Fault fault) {
  switch (fault) {
    case Fault::none:
      return "no fault";
    case Fault::malformed:
      return "malformed JSON";
    case Fault::wrong_kind:
      return "wrong kind of value";
    case Fault::out_of_range:
      return "value out of range";
    case Fault::unknown_tag:
      return "unknown tag";
    case Fault::tag_missing:
      return "tag missing";
    case Fault::tag_repeated:
      return "tag repeated";
    case Fault::field_missing:
      return "field missing";
    case Fault::field_repeated:
      return "field repeated";
    case Fault::wrong_count:
      return "wrong number of elements";
  }
  return "unreadable message";
}

}  // namespace

// A tag longer than 21 bytes is refused before start is indexed, since start's last slot is 22.
// Otherwise only same-length tags are compared: "auth" is checked against 4-byte tags alone. The
// result is the variant index.
std::optional<std::size_t> ws_message_tag_from_str(std::string_view tag) {
  if (tag.size() > kLongestTag) return std::nullopt;
  for (std::size_t i = kTagsByLength.start[tag.size()]; i < kTagsByLength.start[tag.size() + 1];
       ++i) {
    std::size_t position = kTagsByLength.positions[i];
    if (kTags[position] == tag) return position;
  }
  return std::nullopt;
}

}  // namespace protocol

// MEMALLOC is reported apart because JsonDocument uses it when a large text's own parser cannot be
// allocated. Every other parser error becomes Fault::malformed, and only a clean parse reaches
// read_document.
Result<WsMessage> parse_ws_message(std::string_view text) {
  using namespace protocol;
  const JsonDocument document(text);
  if (document.error() == simdjson::MEMALLOC) return err("message too large");
  WsMessage message;
  const Fault fault = document.error() == simdjson::SUCCESS
                          ? read_document(document.root(), message)
                          : Fault::malformed;
  if (fault != Fault::none) return err(describe(fault));
  return message;
}

}  // namespace quillon
