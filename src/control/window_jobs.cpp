#include "control/window_jobs.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/log.h"
#include "base/utf8.h"

namespace quillon {
namespace {

bool is_cli_name(const std::string& name) {
  return std::find(std::begin(CLI_APP_NAMES), std::end(CLI_APP_NAMES), name) !=
         std::end(CLI_APP_NAMES);
}

// The debug form of a string, as every outside text in a log line: cut, token-free, escaped.
void append_debug_string(std::string& out, std::string_view text) {
  out += log_text_quoted(text, log_secret());
}

}  // namespace

std::vector<RunningApp> get_running_apps(platform::DesktopAutomation& desktop) {
  auto listed = desktop.running_apps();
  if (!listed) {
    log_err("Failed to get running apps: {}", listed.error());
    return {};
  }
  std::vector<RunningApp> apps;
  for (auto& listed_app : *listed) {
    bool seen = std::any_of(apps.begin(), apps.end(),
                            [&](const RunningApp& kept) { return kept.name == listed_app.name; });
    if (seen) continue;
    RunningApp app;
    app.is_cli = is_cli_name(listed_app.name);
    app.is_active = listed_app.is_active;
    app.name = std::move(listed_app.name);
    apps.push_back(std::move(app));
  }
  return apps;
}

bool focus_app(const std::string& app_name, platform::DesktopAutomation& desktop) {
  return desktop.focus_app(app_name);
}

std::vector<WindowListItem> get_app_windows(const std::string& app_name,
                                            platform::DesktopAutomation& desktop) {
  auto windows = desktop.app_windows(app_name);
  if (!windows) {
    log_err("Failed to get windows for {}: {}", outside(app_name), windows.error());
    return {};
  }
  std::vector<WindowListItem> items;
  items.reserve(windows->size());
  for (auto& window : *windows)
    items.push_back({window.index, std::move(window.title), window.is_minimized});
  return items;
}

std::optional<AppWindowInfo> get_window_info(platform::DesktopAutomation& desktop) {
  auto info = desktop.frontmost_window();
  if (!info) {
    log_err("Failed to get frontmost window: {}", info.error());
    return std::nullopt;
  }
  if (!*info) return std::nullopt;
  platform::FrontWindow& front = **info;
  return AppWindowInfo{std::move(front.app_name),
                       std::move(front.title),
                       front.x,
                       front.y,
                       front.width,
                       front.height};
}

std::optional<AppWindowInfo> focus_and_get_window(const std::string& app_name,
                                                  platform::DesktopAutomation& desktop) {
  log_out("[SystemControl] focus_and_get_window: Getting window info for '{}'", outside(app_name));
  log_out("[SystemControl] Calling focus_app for '{}'", outside(app_name));
  focus_app(app_name, desktop);
  // The window manager brings the window forward in its own time and no backend hears when it
  // is done, so the front window is read after a pause that gives it that time.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto info = get_window_info(desktop);
  if (!info) return std::nullopt;
  std::string frontmost = unicode_lower(info->app_name);
  std::string target = unicode_lower(app_name);
  bool matched =
      frontmost.find(target) != std::string::npos || target.find(frontmost) != std::string::npos;
  if (matched) {
    // 64-bit sums so that a window at the edge of the 32-bit range cannot overflow.
    log_out(
        "[SystemControl] App matched: '{}' == '{}'. Window at ({}, {}), clicking center ({}, {})",
        outside(info->app_name), outside(app_name), info->x, info->y,
        std::int64_t{info->x} + info->width / 2, std::int64_t{info->y} + info->height / 2);
  } else {
    log_out("[SystemControl] App mismatch: frontmost='{}', target='{}'. Skipping click.",
            outside(info->app_name), outside(app_name));
  }
  return info;
}

std::vector<RunningApp> finish_get_running_apps(Result<std::vector<RunningApp>> job) {
  std::vector<RunningApp> apps = job ? std::move(*job) : std::vector<RunningApp>{};
  log_out("GetRunningApps result: {} apps (including CLI tools)", apps.size());
  return apps;
}

std::vector<WindowListItem> finish_get_app_windows(Result<std::vector<WindowListItem>> job) {
  std::vector<WindowListItem> windows = job ? std::move(*job) : std::vector<WindowListItem>{};
  log_out("GetAppWindows result: {} windows", windows.size());
  return windows;
}

std::optional<AppWindowInfo> finish_window_info(Result<std::optional<AppWindowInfo>> job) {
  std::optional<AppWindowInfo> info = job ? std::move(*job) : std::nullopt;
  log_out("WindowInfo: {}", window_info_debug(info));
  return info;
}

bool finish_focus_app(const Result<bool>& /*job*/) {
  return true;
}

std::string window_info_debug(const std::optional<AppWindowInfo>& info) {
  if (!info) return "None";
  std::string out = "Some(AppWindowInfo { app_name: ";
  append_debug_string(out, info->app_name);
  out += ", window_title: ";
  append_debug_string(out, info->window_title);
  out += fmt::format(", x: {}, y: {}, width: {}, height: {} }})", info->x, info->y, info->width,
                     info->height);
  return out;
}

void maximize_window(platform::DesktopAutomation& desktop) {
  log_out("MaximizeWindow result: {}", desktop.maximize_window());
}

void resize_window(std::int32_t width, std::int32_t height, platform::DesktopAutomation& desktop) {
  log_out("ResizeWindow result: {}", desktop.resize_window(width, height));
}

void close_window(platform::DesktopAutomation& desktop) {
  log_out("CloseWindow result: {}", desktop.close_window());
}

void quit_app(const std::string& app_name, platform::DesktopAutomation& desktop) {
  log_out("QuitApp result: {}", desktop.quit_app(app_name));
}

void focus_app_window(const std::string& app_name, std::uint64_t /*window_index*/,
                      platform::DesktopAutomation& desktop) {
  log_out("FocusAppWindow result: {}", focus_app(app_name, desktop));
}

}  // namespace quillon
