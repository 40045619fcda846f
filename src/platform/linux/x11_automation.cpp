#include "platform/linux/x11_automation.h"

#include <chrono>
#include <thread>

#include "base/utf8.h"
#include "platform/clipboard.h"
#include "platform/desktop_windows.h"
#include "platform/input_injector.h"
#include "platform/keysyms.h"
#include "platform/processes.h"

namespace quillon::platform {
namespace {

constexpr std::uint32_t kKeyS = 's';
constexpr std::uint32_t kKeyV = 'v';
constexpr std::uint32_t kKeyW = 'w';

void sleep_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string app_name_of(DesktopWindows& desktop, WindowId window) {
  auto pid = desktop.process_id(window);
  if (!pid) return {};
  return process_name(*pid).value_or(std::string{});
}

// The windows of the client list that carry a title and belong to a process we can name.
struct TitledWindow {
  WindowId id;
  std::string app_name;
  std::string title;
};

std::vector<TitledWindow> titled_windows(DesktopWindows& desktop) {
  std::vector<TitledWindow> windows;
  for (WindowId id : desktop.client_windows()) {
    std::string title = desktop.title(id);
    if (title.empty()) continue;
    std::string name = app_name_of(desktop, id);
    if (name.empty()) continue;
    windows.push_back({id, std::move(name), std::move(title)});
  }
  return windows;
}

// Presses `keys` in order, holds them 50 ms and releases them in reverse order.
Status press_chord(InputInjector& keys, std::initializer_list<std::uint32_t> keysyms) {
  for (auto k : keysyms) {
    if (auto ok = keys.key(k, true); !ok) return ok;
  }
  sleep_ms(50);
  for (auto it = std::rbegin(keysyms); it != std::rend(keysyms); ++it) {
    if (auto ok = keys.key(*it, false); !ok) return ok;
  }
  return {};
}

template <class F>
bool with_active_window(F&& act) {
  auto desktop = open_desktop_windows();
  if (!desktop) return false;
  auto active = (*desktop)->active_window();
  if (!active) return false;
  return act(**desktop, *active).ok();
}

template <class F>
bool with_keys(F&& act) {
  auto keys = open_input_injector();
  if (!keys) return false;
  return act(**keys).ok();
}

}  // namespace

DesktopAutomation& desktop_automation() {
  static X11Automation automation;
  return automation;
}

Result<std::vector<DesktopApp>> X11Automation::running_apps() {
  auto desktop = open_desktop_windows();
  if (!desktop) return Error{desktop.error()};
  std::string active_name;
  if (auto active = (*desktop)->active_window()) active_name = app_name_of(**desktop, *active);
  std::string active_lower = unicode_lower(active_name);
  std::vector<DesktopApp> apps;
  for (auto& window : titled_windows(**desktop)) {
    DesktopApp app;
    app.is_active = !active_name.empty() && unicode_lower(window.app_name) == active_lower;
    app.name = std::move(window.app_name);
    apps.push_back(std::move(app));
  }
  return apps;
}

Result<std::vector<AppWindow>> X11Automation::app_windows(const std::string& app_name) {
  auto desktop = open_desktop_windows();
  if (!desktop) return Error{desktop.error()};
  std::string wanted = unicode_lower(app_name);
  std::vector<AppWindow> items;
  for (auto& window : titled_windows(**desktop)) {
    if (unicode_lower(window.app_name) != wanted) continue;
    items.push_back({items.size() + 1, std::move(window.title), false});
  }
  return items;
}

Result<std::optional<FrontWindow>> X11Automation::frontmost_window() {
  auto desktop = open_desktop_windows();
  if (!desktop) return Error{desktop.error()};
  auto active = (*desktop)->active_window();
  if (!active) return std::optional<FrontWindow>{};
  std::string name = app_name_of(**desktop, *active);
  auto rect = (*desktop)->frame_rect(*active);
  return std::optional<FrontWindow>(FrontWindow{name.empty() ? "Unknown" : name,
                                                (*desktop)->title(*active), rect.x, rect.y,
                                                rect.width, rect.height});
}

bool X11Automation::focus_app(const std::string& app_name) {
  auto desktop = open_desktop_windows();
  if (!desktop) return false;
  std::string wanted = unicode_lower(app_name);
  for (auto& window : titled_windows(**desktop)) {
    if (unicode_lower(window.app_name) == wanted) return (*desktop)->activate(window.id).ok();
  }
  return true;
}

bool X11Automation::maximize_window() {
  return with_active_window(
      [](DesktopWindows& desktop, WindowId window) { return desktop.maximize(window); });
}

bool X11Automation::resize_window(std::int32_t width, std::int32_t height) {
  return with_active_window([&](DesktopWindows& desktop, WindowId window) {
    return desktop.move_resize(window, 0, 0, width, height);
  });
}

bool X11Automation::close_window() {
  return with_keys([](InputInjector& keys) {
    return press_chord(keys, {keysym::kControlL, kKeyW});
  });
}

bool X11Automation::quit_app(const std::string& app_name) {
  auto killed = kill_processes_named(app_name);
  return killed && *killed > 0;
}

bool X11Automation::paste_text(const std::string& text, bool then_enter) {
  if (!set_clipboard_text(text)) return false;
  return with_keys([&](InputInjector& keys) -> Status {
    sleep_ms(100);
    if (auto ok = press_chord(keys, {keysym::kControlL, kKeyV}); !ok || !then_enter) return ok;
    sleep_ms(200);
    return press_chord(keys, {keysym::kReturn});
  });
}

bool X11Automation::press_key(const PressKeyCode& key) {
  return with_keys([&](InputInjector& keys) { return press_chord(keys, {key.keysym}); });
}

bool X11Automation::spotlight_search(const std::string& query) {
  if (!set_clipboard_text(query)) return false;
  return with_keys([](InputInjector& keys) -> Status {
    if (auto ok = press_chord(keys, {keysym::kSuperL, kKeyS}); !ok) return ok;
    sleep_ms(300);
    return press_chord(keys, {keysym::kControlL, kKeyV});
  });
}

}  // namespace quillon::platform
