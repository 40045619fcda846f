// DesktopAutomation: the desktop operations behind the window, application and keyboard jobs.
//
// Two backends do the same operations: WindowsScriptAutomation writes PowerShell scripts and
// runs them (the desktop of Windows); X11Automation speaks EWMH and XTest to the X display (the
// desktop this program runs on under Linux). The jobs in window_jobs.h and keyboard_jobs.h add
// what both share (result lines, duplicate removal, key names) and pick the backend through
// desktop_automation().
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
#include "protocol/records.h"

namespace quillon {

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
  // name matches the foreground window's process (ignoring case). is_cli is left false and
  // duplicates stay: the jobs handle both.
  virtual Result<std::vector<RunningApp>> running_apps() = 0;
  // The titled windows of the application named `app_name`, numbered from 1.
  virtual Result<std::vector<WindowListItem>> app_windows(const std::string& app_name) = 0;
  // The foreground window, or none when there is none to read.
  virtual Result<std::optional<AppWindowInfo>> frontmost_window() = 0;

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

}  // namespace quillon
