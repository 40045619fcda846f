// JsonWriter: compact JSON appended to a caller's string, the one way the program writes JSON.
//
// No spaces or line breaks; strings escape only the double quote, the backslash and U+0000 to
// U+001F (\b \t \n \f \r by name, the rest as lower-case \u00xx); "/", U+007F and every
// non-ASCII character are written as they are. The writer only remembers whether the next member
// or element needs a comma; it never fails. One writer per buffer, used by one thread.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillon {

// Appends `text` as a JSON string.
void write_json_string(std::string_view text, std::string& out);

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // `"key":` with the comma that separates it from the previous member. Keys are the program's
  // own ASCII names and are written without escaping.
  void key(std::string_view name) {
    if (need_comma_) out_.push_back(',');
    out_.push_back('"');
    out_.append(name);
    out_.append("\":", 2);
    need_comma_ = false;
  }

  // The same with the key already written as `"name":`, for keys known at compile time.
  void quoted_key(std::string_view json_key) {
    if (need_comma_) out_.push_back(',');
    out_.append(json_key);
    need_comma_ = false;
  }

  void string(std::string_view text) {
    separate();
    write_json_string(text, out_);
    need_comma_ = true;
  }
  void boolean(bool value) {
    separate();
    value ? out_.append("true", 4) : out_.append("false", 5);
    need_comma_ = true;
  }
  void null() {
    separate();
    out_.append("null", 4);
    need_comma_ = true;
  }
  template <class Int>
  void integer(Int value) {
    separate();
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, static_cast<std::size_t>(end - digits));
    need_comma_ = true;
  }

  std::string& buffer() { return out_; }

 private:
  void separate() {
    if (need_comma_) out_.push_back(',');
  }
  void open(char bracket) {
    separate();
    out_.push_back(bracket);
    need_comma_ = false;
  }
  void close(char bracket) {
    out_.push_back(bracket);
    need_comma_ = true;
  }

  std::string& out_;
  // True after a value inside an array or after a member's value: the next element or key gets
  // a comma. key() clears it so that the member's value follows the colon directly.
  bool need_comma_ = false;
};

}  // namespace quillon
