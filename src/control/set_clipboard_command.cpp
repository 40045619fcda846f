#include "control/set_clipboard_command.h"

#include "control/powershell.h"

namespace quillon {

std::vector<std::string> set_clipboard_command(std::string_view text) {
  return {"powershell", "-Command", "Set-Clipboard -Value '" + escape_single_quotes(text) + "'"};
}

}  // namespace quillon
