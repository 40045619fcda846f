// DesktopAutomation: the desktop operations behind the window, application and keyboard jobs.
//
// Two backends do the same operations: WindowsScriptAutomation (platform/windows) writes
// PowerShell scripts and runs them (the desktop of Windows); X11Automation (platform/linux) speaks
// EWMH and XTest to the X display (the desktop this program runs on under Linux). The jobs add
// what both share (result lines, duplicate removal, key names, the phone's records) and pick the
// backend through desktop_automation().
//
// Every operation blocks and keeps no state between calls; an instance may be used from any
// number of threads at once. Query failures (the helper program or the display cannot be
// reached) are error values with the system's description; actions answer false.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillon::platform {

// An application with a titled window, and whether it owns the foreground window.
struct DesktopApp {
  std::string name;
  bool is_active = false;
  bool operator==(const DesktopApp&) const = default;
};

// One titled window of an application, numbered from 1.
struct AppWindow {
  std::uint64_t index = 0;
  std::string title;
  bool is_minimized = false;
  bool operator==(const AppWindow&) const = default;
};

// The foreground window: its application's name, its title and its outer rectangle.
struct FrontWindow {
  std::string app_name;
  std::string title;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const FrontWindow&) const = default;
};

// One entry of the press_key table: the name the phone sends (lower case), the virtual-key code
// as it stands in a script, and the X keysym of the same key.
struct PressKeyCode {
  std::string_view name;
  std::string_view virtual_key;
  std::uint32_t keysym;
};

class DesktopAutomation {
 public:
  virtual ~DesktopAutomation() = default;

  // Applications with a titled window, in the desktop's order, is_active set for the one whose
  // name matches the foreground window's process (ignoring case). Duplicates stay: the jobs
  // drop them.
  virtual Result<std::vector<DesktopApp>> running_apps() = 0;
  // The titled windows of the application named `app_name`, numbered from 1.
  virtual Result<std::vector<AppWindow>> app_windows(const std::string& app_name) = 0;
  // The foreground window, or none when there is none to read.
  virtual Result<std::optional<FrontWindow>> frontmost_window() = 0;

  // Restores and activates the first titled window of the application. True also when it has
  // none: only a failure to run the step is false.
  virtual bool focus_app(const std::string& app_name) = 0;
  virtual bool maximize_window() = 0;
  // Moves the foreground window to (0, 0) with the given size, passed on as it comes.
  virtual bool resize_window(std::int32_t width, std::int32_t height) = 0;
  // Control+W to whatever has the keyboard focus.
  virtual bool close_window() = 0;
  // Ends the application's processes by exact name; true when that was done.
  virtual bool quit_app(const std::string& app_name) = 0;
  // Puts `text` on the clipboard, pastes it with Control+V and, with `then_enter`, presses Enter.
  virtual bool paste_text(const std::string& text, bool then_enter) = 0;
  virtual bool press_key(const PressKeyCode& key) = 0;
  // Opens the desktop's search with Super+S and pastes `query` into it.
  virtual bool spotlight_search(const std::string& query) = 0;
};

// The backend of this build: X11Automation on Linux. Lives for the whole process.
DesktopAutomation& desktop_automation();

}  // namespace quillon::platform
