// WindowsScriptAutomation: the desktop operations as PowerShell scripts importing user32
// functions, run through the PowerShell runner (run_powershell for actions and focusing,
// run_powershell_output for queries), and "taskkill" by process id for quitting. Phone text
// enters a script only between single quotes after escape_single_quotes, and an application name
// is only ever compared as it is (-eq), never read as a pattern.
//
// Stateless; usable from any thread. The parsers below read the lines the query scripts print.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_automation.h"

namespace quillon::platform {

class WindowsScriptAutomation final : public DesktopAutomation {
 public:
  Result<std::vector<DesktopApp>> running_apps() override;
  Result<std::vector<AppWindow>> app_windows(const std::string& app_name) override;
  Result<std::optional<FrontWindow>> frontmost_window() override;
  bool focus_app(const std::string& app_name) override;
  bool maximize_window() override;
  bool resize_window(std::int32_t width, std::int32_t height) override;
  bool close_window() override;
  bool quit_app(const std::string& app_name) override;
  bool paste_text(const std::string& text, bool then_enter) override;
  bool press_key(const PressKeyCode& key) override;
  bool spotlight_search(const std::string& query) override;
};

// "name|||true": none for fewer than two parts; further parts ignored.
std::optional<DesktopApp> parse_running_app_line(std::string_view line);
// "index:::title:::false": none for fewer than two parts; an index that is no number gives 1.
std::optional<AppWindow> parse_window_line(std::string_view line);
// The foreground-window script's "app|title|x|y|width|height": white space trimmed at both
// ends; none for fewer than six parts; a part that is no 32-bit number gives 0.
std::optional<FrontWindow> parse_frontmost_output(std::string_view output);
// Lines split at line feeds, a carriage return before one removed, no empty last line.
std::vector<std::string_view> split_output_lines(std::string_view output);

}  // namespace quillon::platform
