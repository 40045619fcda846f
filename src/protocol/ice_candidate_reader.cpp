// read_ice_candidate: the phone's candidate-init text, read by the rules and the field table of
// every phone message; its refusals say which field was at fault.
#include <fmt/format.h>

#include "protocol/json_document.h"
#include "protocol/protocol.h"
#include "protocol/value_reader.h"

namespace quillon {
namespace {

std::string field_error(protocol::Fault fault, std::string_view key) {
  using protocol::Fault;
  if (fault == Fault::field_repeated) return fmt::format("duplicate field `{}`", key);
  if (fault == Fault::field_missing) return fmt::format("missing field `{}`", key);
  if (key == "candidate") return "invalid type for `candidate`: expected a string";
  if (key == "sdpMLineIndex")
    return "invalid value for `sdpMLineIndex`: expected an integer from 0 to 65535 or null";
  return fmt::format("invalid type for `{}`: expected a string or null", key);
}

}  // namespace

Result<IceCandidateInit> read_ice_candidate(std::string_view text) {
  using namespace protocol;
  const JsonDocument document(text);
  if (document.error() == simdjson::MEMALLOC) return err("JSON reader unavailable");
  if (document.error() != simdjson::SUCCESS)
    return err(fmt::format("invalid JSON: {}", simdjson::error_message(document.error())));
  if (document.root().type() != ElementType::OBJECT)
    return err("invalid type: expected an RTCIceCandidateInit object");
  IceCandidateInit candidate;
  std::string_view key;
  const Fault fault = read_members(Rest::of_object(as_object(document.root())), candidate, &key);
  if (fault != Fault::none) return err(field_error(fault, key));
  return candidate;
}

}  // namespace quillon
