// X11Automation: the desktop operations on this machine's X display. Windows are read and
// changed through the window manager (EWMH), a window's application is the process named by
// its _NET_WM_PID (named without regard to case when listing or focusing an application's
// windows, as the desktop's process lookup by name does), keys go through the InputInjector (XTest)
// and texts through the program's own clipboard; quitting ends the user's processes of that exact
// name with SIGKILL.
//
// Stateless: every call opens its own display connection and injector, so any number of jobs
// may run at once. A display that cannot be reached is a query's error and an action's false.
#pragma once

#include "platform/desktop_automation.h"

namespace quillon::platform {

class X11Automation final : public DesktopAutomation {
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

}  // namespace quillon::platform
