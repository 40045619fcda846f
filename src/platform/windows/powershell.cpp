#include "platform/windows/powershell.h"

#include "base/utf8.h"
#include "platform/windows/child_process.h"

namespace quillon::platform {
namespace {

std::vector<std::string> powershell_argv(const std::string& script) {
  return {"powershell", "-NoProfile", "-Command", script};
}

}  // namespace

bool run_powershell(const std::string& script) {
  auto code = run_child_inheriting(powershell_argv(script));
  return code && *code == 0;
}

Result<std::string> run_powershell_output(const std::string& script) {
  auto out = run_child_capturing(powershell_argv(script));
  if (!out) return Error{out.error()};
  return repair_utf8(*out);
}

std::string escape_single_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      out += "''";
      continue;
    }
    // U+2018..U+201B are E2 80 98..9B in UTF-8.
    if (static_cast<unsigned char>(text[i]) == 0xE2 && i + 2 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0x80) {
      auto third = static_cast<unsigned char>(text[i + 2]);
      if (third >= 0x98 && third <= 0x9B) {
        std::string_view quote = text.substr(i, 3);
        out.append(quote).append(quote);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace quillon::platform
