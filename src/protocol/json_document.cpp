#include "protocol/json_document.h"

#include <cstddef>

#include "protocol/value_reader.h"

namespace quillon::protocol {
namespace {

// Nesting of this many levels fails.
constexpr std::size_t kDepthLimit = 128;

constexpr std::size_t kReusedParserCapacity = 16 * 1024;

// simdjson refuses a non-empty container at level kDepthLimit but not an empty one, so the
// texts long enough to nest that deep are walked once more.
bool nests_too_deep(Element element, std::size_t level) {
  if (element.type() == ElementType::ARRAY) {
    if (level >= kDepthLimit) return true;
    for (Element child : as_array(element)) {
      if (nests_too_deep(child, level + 1)) return true;
    }
  } else if (element.type() == ElementType::OBJECT) {
    if (level >= kDepthLimit) return true;
    for (simdjson::dom::key_value_pair member : as_object(element)) {
      if (nests_too_deep(member.value, level + 1)) return true;
    }
  }
  return false;
}

simdjson::dom::parser& reused_parser() {
  thread_local simdjson::dom::parser parser = [] {
    simdjson::dom::parser p;
    // Allocation failure leaves the parser to allocate on its first parse.
    if (p.allocate(kReusedParserCapacity, kDepthLimit) != simdjson::SUCCESS) return p;
    return p;
  }();
  return parser;
}

}  // namespace

JsonDocument::JsonDocument(std::string_view text) {
  simdjson::dom::parser* parser = nullptr;
  if (text.size() <= kReusedParserCapacity) {
    parser = &reused_parser();
  } else {
    own_parser_ = std::make_unique<simdjson::dom::parser>();
    if (own_parser_->allocate(text.size(), kDepthLimit) != simdjson::SUCCESS) {
      error_ = simdjson::MEMALLOC;
      return;
    }
    parser = own_parser_.get();
  }
  error_ = parser->parse(text.data(), text.size()).get(root_);
  if (error_ == simdjson::SUCCESS && text.size() >= 2 * kDepthLimit && nests_too_deep(root_, 1))
    error_ = simdjson::DEPTH_ERROR;
}

}  // namespace quillon::protocol
