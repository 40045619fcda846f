#include "platform/windows/powershell.h"

#include <vector>

#include "base/utf8.h"
#include "platform/child_process.h"

namespace quillon::platform {
namespace {

std::vector<std::string> powershell_argv(const std::string& script) {
  return {"powershell", "-NoProfile", "-Command", script};
}

// The text with which a script holding a NUL is refused, before anything starts.
Status check_passable(const std::vector<std::string>& argv) {
  for (const auto& a : argv) {
    if (a.find('\0') != std::string::npos)
      return err("an argument holds a NUL character and cannot be passed to " + argv.front());
  }
  return {};
}

}  // namespace

bool run_powershell(const std::string& script) {
  auto child = spawn_child(powershell_argv(script));
  if (!child) return false;
  auto code = wait_for_exit(child->pid);
  return code && *code == 0;
}

Result<std::string> run_powershell_output(const std::string& script) {
  auto argv = powershell_argv(script);
  if (auto passable = check_passable(argv); !passable) return Error{passable.error()};
  auto run = run_and_capture(argv);
  if (!run) return Error{run.error()};
  return repair_utf8(run->out);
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
