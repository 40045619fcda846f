#include "control/empty_requests.h"

#include "base/log.h"
#include "base/utf8.h"

namespace quillon {

std::vector<BrowserTab> list_browser_tabs(const std::string&) {
  return {};
}

bool activate_browser_tab(const std::string&, std::uint64_t) {
  return false;
}

std::vector<TerminalTab> list_terminal_tabs(const std::string&) {
  return {};
}

void activate_terminal_tab(const std::string&, std::uint64_t, std::uint64_t) {
  log_out("ActivateTerminalTab result: {}", false);
}

std::vector<MessagesChat> list_messages_chats() {
  return {};
}

bool open_messages_chat(const std::string&) {
  return false;
}

std::string get_terminal_content_for_app(const std::string& app_name) {
  const std::string name = unicode_lower(app_name);
  auto has = [&](const char* fragment) { return name.find(fragment) != std::string::npos; };
  if (has("terminal") && !has("warp")) {
    log_out("[get_terminal_content_for_app] Using Terminal.app method");
  } else if (has("iterm")) {
    log_out("[get_terminal_content_for_app] Using iTerm2 method");
  } else if (has("warp")) {
    log_out("[get_terminal_content_for_app] Using Warp method");
  } else if (has("cursor") || has("code") || has("vscode") || has("electron")) {
    log_out("[get_terminal_content_for_app] Using Cursor/VSCode method");
  } else {
    log_out("[get_terminal_content_for_app] Using generic accessibility method for: {}",
            outside(app_name));
  }
  return {};
}

}  // namespace quillon
