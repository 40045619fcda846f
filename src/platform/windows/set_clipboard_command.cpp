#include "platform/windows/set_clipboard_command.h"

#include "platform/windows/powershell.h"

namespace quillon::platform {

std::vector<std::string> set_clipboard_command(std::string_view text) {
  return {"powershell", "-Command", "Set-Clipboard -Value '" + escape_single_quotes(text) + "'"};
}

}  // namespace quillon::platform
