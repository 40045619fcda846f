// The window and application jobs of the phone's system-control requests.
//
// Each job is a plain blocking function: the connection runs it on the blocking pool
// (run_blocking) and, for a query, hands the outcome to the matching finish_* function, which
// prints the reply task's result line and gives the value to reply with. When a job ends
// abnormally (throws, so run_blocking gives an error), the finish_* function supplies the
// replacement:
//   get_running_apps     -> empty list      (running_apps)
//   get_app_windows      -> empty list      (app_windows)
//   get_window_info,
//   focus_and_get_window -> none            (window_info with info null)
//   focus_app            -> true            (focus_result, whatever the job gave)
// The actions print their own "Xxx result: true/false" line and return nothing; one that throws
// just ends. Arrival lines are the connection's.
//
// Every function takes the backend last, defaulting to the one of this build, and turns what it
// reads into the phone's records; any number may run at once from any threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/desktop_automation.h"
#include "protocol/records.h"

namespace quillon {

// The names for which RunningApp::is_cli is true, compared exactly.
inline constexpr std::string_view CLI_APP_NAMES[] = {"Terminal", "iTerm",     "iTerm2", "Warp",
                                                     "Hyper",    "Alacritty", "kitty"};

// Queries (reply tasks). Start failures print their own standard-error line here.
std::vector<RunningApp> get_running_apps(
    platform::DesktopAutomation& desktop = platform::desktop_automation());
bool focus_app(const std::string& app_name,
               platform::DesktopAutomation& desktop = platform::desktop_automation());
std::vector<WindowListItem> get_app_windows(
    const std::string& app_name,
    platform::DesktopAutomation& desktop = platform::desktop_automation());
std::optional<AppWindowInfo> get_window_info(
    platform::DesktopAutomation& desktop = platform::desktop_automation());
std::optional<AppWindowInfo> focus_and_get_window(
    const std::string& app_name,
    platform::DesktopAutomation& desktop = platform::desktop_automation());

// The reply tasks' side: print the result line and give the value to reply with.
std::vector<RunningApp> finish_get_running_apps(Result<std::vector<RunningApp>> job);
std::vector<WindowListItem> finish_get_app_windows(Result<std::vector<WindowListItem>> job);
// For get_window_info and focus_and_get_window: prints "WindowInfo: " and the debug form.
std::optional<AppWindowInfo> finish_window_info(Result<std::optional<AppWindowInfo>> job);
// focus_result's success: always true.
bool finish_focus_app(const Result<bool>& job);

// The record's debug form: None, or Some(AppWindowInfo { app_name: "..", ... }).
std::string window_info_debug(const std::optional<AppWindowInfo>& info);

// Actions (blocking jobs): each prints its result line.
void maximize_window(platform::DesktopAutomation& desktop = platform::desktop_automation());
void resize_window(std::int32_t width, std::int32_t height,
                   platform::DesktopAutomation& desktop = platform::desktop_automation());
void close_window(platform::DesktopAutomation& desktop = platform::desktop_automation());
void quit_app(const std::string& app_name,
              platform::DesktopAutomation& desktop = platform::desktop_automation());
// The window index is not used: the application's first window is focused.
void focus_app_window(const std::string& app_name, std::uint64_t window_index,
                      platform::DesktopAutomation& desktop = platform::desktop_automation());

}  // namespace quillon
