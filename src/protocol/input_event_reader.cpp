// The InputEvent inside an `input` message: "action" beside "type", then the event's fields.
#include <array>
#include <cstddef>
#include <utility>

#include "protocol/value_reader.h"

namespace quillon::protocol {
namespace {

constexpr std::size_t kEventCount = std::variant_size_v<InputEvent>;

template <std::size_t... I>
constexpr std::array<std::string_view, kEventCount> event_tags(std::index_sequence<I...>) {
  return {std::variant_alternative_t<I, InputEvent>::kTag...};
}
constexpr auto kEventTags = event_tags(std::make_index_sequence<kEventCount>{});

using EventReader = Fault (*)(const Rest&, InputEvent&);

template <std::size_t I>
Fault read_event(const Rest& rest, InputEvent& out) {
  return read_struct(rest, out.emplace<I>());
}

template <std::size_t... I>
constexpr std::array<EventReader, kEventCount> event_readers(std::index_sequence<I...>) {
  return {&read_event<I>...};
}
constexpr auto kEventReaders = event_readers(std::make_index_sequence<kEventCount>{});

}  // namespace

std::optional<std::size_t> input_event_tag_visitor(Element tag) {
  if (tag.type() == ElementType::STRING) {
    std::string_view name = as_string(tag);
    for (std::size_t i = 0; i < kEventCount; ++i) {
      if (kEventTags[i] == name) return i;
    }
    return std::nullopt;
  }
  // The position as a plain integer; 1.0, 1e0 and negative numbers are refused.
  if (tag.type() == ElementType::INT64) {
    std::int64_t position = tag.get_int64().value_unsafe();
    if (position >= 0 && static_cast<std::size_t>(position) < kEventCount) {
      return static_cast<std::size_t>(position);
    }
  }
  return std::nullopt;
}

Fault deserialize_input_event(const Rest& rest, InputEvent& out) {
  if (rest.is_object) {
    std::optional<Element> action;
    for (simdjson::dom::key_value_pair member : rest.object) {
      if (member.key != "action" || rest.skips(member.key)) continue;
      if (action) return Fault::tag_repeated;
      action = member.value;
    }
    if (!action) return Fault::tag_missing;
    auto position = input_event_tag_visitor(*action);
    if (!position) return Fault::unknown_tag;
    Rest fields = rest;
    fields.skip_key2 = "action";
    return kEventReaders[*position](fields, out);
  }
  auto elements = rest.array.begin();
  for (std::size_t i = 0; i < rest.skip_elements && elements != rest.array.end(); ++i) ++elements;
  if (elements == rest.array.end()) return Fault::tag_missing;
  auto position = input_event_tag_visitor(*elements);
  if (!position) return Fault::unknown_tag;
  return kEventReaders[*position](Rest::of_array(rest.array, rest.skip_elements + 1), out);
}

}  // namespace quillon::protocol
