// The strict readers behind parse_ws_message, over simdjson's DOM (private to quillon_protocol).
//
// A message's text is parsed once into simdjson's DOM, which keeps member order and repeated
// keys; the DOM is the buffer of the members other than the tag, and the readers here convert
// its values into fields by the one table of message_fields.h. Every failure is a Fault; the
// caller turns it into the one read error of the whole message. Stateless.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "protocol/message_fields.h"

namespace quillon::protocol {

enum class Fault : std::uint8_t {
  none,
  malformed,       // not JSON, nesting too deep, or more than white space after the value
  wrong_kind,      // a value of the wrong JSON kind, null for a required field included
  out_of_range,    // an integer outside its field's range
  unknown_tag,     // "type" or "action" names no variant
  tag_missing,     // no "type" or "action"
  tag_repeated,    // "type" or "action" twice
  field_missing,   // a required field that does not occur
  field_repeated,  // a field that occurs twice
  wrong_count,     // the array form has too few or too many elements
};

using Element = simdjson::dom::element;
using ElementType = simdjson::dom::element_type;

// What stays of a message or record once its tag is taken: the members of its object (minus the
// tag keys, which the message and input readers have already handled), or the elements of its
// array after the first `skip_elements`.
struct Rest {
  static Rest of_object(simdjson::dom::object object, std::string_view skip1 = {},
                        std::string_view skip2 = {}) {
    Rest rest;
    rest.is_object = true;
    rest.object = object;
    rest.skip_key1 = skip1;
    rest.skip_key2 = skip2;
    return rest;
  }
  static Rest of_array(simdjson::dom::array array, std::size_t skip) {
    Rest rest;
    rest.array = array;
    rest.skip_elements = skip;
    return rest;
  }
  bool skips(std::string_view key) const {
    return (!skip_key1.empty() && key == skip_key1) || (!skip_key2.empty() && key == skip_key2);
  }

  bool is_object = false;
  simdjson::dom::object object{};
  std::string_view skip_key1, skip_key2;
  simdjson::dom::array array{};
  std::size_t skip_elements = 0;
};

// Views of an element already known to be of the kind (a value kept in a local, never a
// reference into a temporary result).
inline simdjson::dom::array as_array(Element element) {
  simdjson::dom::array array;
  simdjson::error_code error = element.get_array().get(array);
  (void)error;  // the caller checked the kind
  return array;
}
inline simdjson::dom::object as_object(Element element) {
  simdjson::dom::object object;
  simdjson::error_code error = element.get_object().get(object);
  (void)error;  // the caller checked the kind
  return object;
}
inline std::string_view as_string(Element element) {
  std::string_view text;
  simdjson::error_code error = element.get_string().get(text);
  (void)error;  // the caller checked the kind
  return text;
}

// simdjson stores an array's length up to 0xFFFFFF and saturates there.
inline std::size_t element_count(simdjson::dom::array array) {
  std::size_t n = array.size();
  if (n < 0xFFFFFF) return n;
  return static_cast<std::size_t>(std::distance(array.begin(), array.end()));
}

// Positions of the 61 message tags, exact and case-sensitive; nullopt for any other text.
std::optional<std::size_t> ws_message_tag_from_str(std::string_view tag);

// The variant position 0 to 6 named by an "action" value: one of the seven names, or a JSON
// integer 0 to 6 (no fraction, no exponent); nullopt for anything else.
std::optional<std::size_t> input_event_tag_visitor(Element tag);

// The InputEvent of an `input` message from the message's rest ("type" already taken).
Fault deserialize_input_event(const Rest& rest, InputEvent& out);

template <class T>
Fault read_struct(const Rest& rest, T& out);

template <class Int>
Fault read_integer(Element element, Int& out) {
  static_assert(std::is_integral_v<Int> && !std::is_same_v<Int, bool>);
  switch (element.type()) {
    case ElementType::INT64: {
      // get_int64 cannot fail on an INT64 element.
      std::int64_t v = element.get_int64().value_unsafe();
      if constexpr (std::is_signed_v<Int>) {
        if (v < std::numeric_limits<Int>::min() || v > std::numeric_limits<Int>::max()) {
          return Fault::out_of_range;
        }
      } else {
        if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<Int>::max()) {
          return Fault::out_of_range;
        }
      }
      out = static_cast<Int>(v);
      return Fault::none;
    }
    case ElementType::UINT64: {
      // simdjson gives UINT64 only above the int64 range.
      std::uint64_t v = element.get_uint64().value_unsafe();
      if constexpr (std::is_unsigned_v<Int>) {
        if (v <= std::numeric_limits<Int>::max()) {
          out = static_cast<Int>(v);
          return Fault::none;
        }
      }
      return Fault::out_of_range;
    }
    default:
      // DOUBLE included: a fraction or an exponent is refused even when the value is whole.
      return Fault::wrong_kind;
  }
}

// One value of a field or record, by the field's C++ type.
template <class T>
Fault read_value(Element element, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (element.type() != ElementType::STRING) return Fault::wrong_kind;
    out.assign(as_string(element));
    return Fault::none;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (element.type() != ElementType::BOOL) return Fault::wrong_kind;
    out = element.get_bool().value_unsafe();
    return Fault::none;
  } else if constexpr (std::is_integral_v<T>) {
    return read_integer(element, out);
  } else if constexpr (kIsOptional<T>) {
    if (element.type() == ElementType::NULL_VALUE) {
      out.reset();
      return Fault::none;
    }
    return read_value(element, out.emplace());
  } else if constexpr (kIsVector<T>) {
    if (element.type() != ElementType::ARRAY) return Fault::wrong_kind;
    auto array = as_array(element);
    out.clear();
    out.reserve(element_count(array));
    for (Element item : array) {
      if (Fault f = read_value(item, out.emplace_back()); f != Fault::none) return f;
    }
    return Fault::none;
  } else {
    // A record: an object by field names or an array of exactly its fields.
    static_assert(Reflected<T>);
    if (element.type() == ElementType::OBJECT) {
      return read_struct(Rest::of_object(as_object(element)), out);
    }
    if (element.type() == ElementType::ARRAY) {
      return read_struct(Rest::of_array(as_array(element), 0), out);
    }
    return Fault::wrong_kind;
  }
}

// How many trailing fields the array form may leave out (only `is_external` of `auth`).
template <class T>
constexpr std::size_t trailing_absent_fields() {
  std::size_t n = 0;
  for_each_field<T>([&](const auto& field) { n = field.may_be_absent ? n + 1 : 0; });
  return n;
}

// Where `fault_key` is given, a field's fault names the field there.
template <class T>
Fault read_members(const Rest& rest, T& out, std::string_view* fault_key = nullptr) {
  static_assert(kFieldCount<T> <= 32);
  std::uint32_t seen = 0;
  for (simdjson::dom::key_value_pair member : rest.object) {
    if (rest.skips(member.key)) continue;
    Fault fault = Fault::none;
    std::uint32_t bit = 1;
    for_each_field<T>([&](const auto& field) {
      if (bit != 0 && member.key == field.name) {
        if (seen & bit) {
          fault = Fault::field_repeated;
        } else {
          seen |= bit;
          fault = read_value(member.value, out.*field.member);
        }
        if (fault != Fault::none && fault_key) *fault_key = field.name;
        bit = 0;  // matched: compare no further names
      } else {
        bit <<= 1;
      }
    });
    if (fault != Fault::none) return fault;
  }
  Fault fault = Fault::none;
  std::uint32_t bit = 1;
  for_each_field<T>([&](const auto& field) {
    using Member = typename std::remove_cvref_t<decltype(field)>::Member;
    if (fault == Fault::none && !(seen & bit) && !kIsOptional<Member> && !field.may_be_absent) {
      fault = Fault::field_missing;
      if (fault_key) *fault_key = field.name;
    }
    bit <<= 1;
  });
  return fault;
}

template <class T>
Fault read_elements(const Rest& rest, T& out) {
  constexpr std::size_t kMax = kFieldCount<T>;
  constexpr std::size_t kMin = kMax - trailing_absent_fields<T>();
  std::size_t total = element_count(rest.array);
  if (total < rest.skip_elements) return Fault::wrong_count;
  std::size_t count = total - rest.skip_elements;
  if (count < kMin || count > kMax) return Fault::wrong_count;
  auto it = rest.array.begin();
  for (std::size_t i = 0; i < rest.skip_elements; ++i) ++it;
  Fault fault = Fault::none;
  std::size_t index = 0;
  for_each_field<T>([&](const auto& field) {
    if (fault == Fault::none && index < count) {
      fault = read_value(*it, out.*field.member);
      ++it;
    }
    ++index;
  });
  return fault;
}

// The fields of a message or record; a type without fields takes any members and no elements.
template <class T>
Fault read_struct(const Rest& rest, T& out) {
  if constexpr (std::is_empty_v<T>) {
    if (rest.is_object) return Fault::none;
    return element_count(rest.array) == rest.skip_elements ? Fault::none : Fault::wrong_count;
  } else {
    return rest.is_object ? read_members(rest, out) : read_elements(rest, out);
  }
}

}  // namespace quillon::protocol
