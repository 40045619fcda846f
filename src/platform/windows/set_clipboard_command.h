// The Windows form of the clipboard step of typing text outside ASCII: the child process that
// puts the text on the clipboard there. On this desktop the X clipboard owner does the job.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillon::platform {

// "powershell" "-Command" "Set-Clipboard -Value '<text>'", the text quoted by
// escape_single_quotes; no other option, so it departs from the runner's own form. Pure.
std::vector<std::string> set_clipboard_command(std::string_view text);

}  // namespace quillon::platform
