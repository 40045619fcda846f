// JsonDocument: the DOM of one whole JSON text, parsed by the rules that every text the phone
// sends is read by (private to quillon_protocol).
//
// Malformed JSON, raw control characters, unpaired surrogates, invalid UTF-8, nesting of 128
// levels or more (the text's own value is level 1) and anything but white space after the value
// are refused. Texts up to 16 KiB are parsed by one parser kept per thread, so that a small text
// costs no allocation, and their DOM lasts until the next document made on that thread: a thread
// reads one document at a time. Larger texts get a parser of their own, freed with the document.
#pragma once

#include <simdjson.h>

#include <memory>
#include <string_view>

namespace quillon::protocol {

class JsonDocument {
 public:
  explicit JsonDocument(std::string_view text);

  // SUCCESS, or why the text was refused; MEMALLOC when no parser could be had for its size.
  simdjson::error_code error() const { return error_; }
  // The text's value; only when error() is SUCCESS.
  simdjson::dom::element root() const { return root_; }

 private:
  std::unique_ptr<simdjson::dom::parser> own_parser_;
  simdjson::dom::element root_;
  simdjson::error_code error_ = simdjson::SUCCESS;
};

}  // namespace quillon::protocol
