// The tab, terminal-content and chat requests: accepted, logged and answered with an empty
// list, false or the empty text, since this desktop has nothing to offer for them.
// Blocking jobs; callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/records.h"

namespace quillon {

std::vector<BrowserTab> list_browser_tabs(const std::string& app_name);
bool activate_browser_tab(const std::string& app_name, std::uint64_t tab_index);
std::vector<TerminalTab> list_terminal_tabs(const std::string& app_name);
void activate_terminal_tab(const std::string& app_name, std::uint64_t window_index,
                           std::uint64_t tab_index);
std::vector<MessagesChat> list_messages_chats();
bool open_messages_chat(const std::string& chat_id);
// Prints the line of the method that would read the terminal; returns the empty text.
std::string get_terminal_content_for_app(const std::string& app_name);

}  // namespace quillon
