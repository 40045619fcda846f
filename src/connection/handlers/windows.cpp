// Applications and windows, and the tab, terminal-content and chat requests (which answer empty
// here). Queries are reply tasks, actions blocking jobs; each finish_* or reply builder supplies
// the replacement for a job that ended abnormally.
#include <chrono>

#include "base/duration.h"
#include "base/log.h"
#include "connection/handlers/handlers.h"
#include "connection/handlers/reply_task.h"
#include "control/empty_requests.h"
#include "control/window_jobs.h"

namespace quillon {

void handle(Session& s, const msg::GetRunningApps&) {
  log_out("GetRunningApps requested");
  start_reply_task(
      s, [] { return get_running_apps(); },
      [](Result<std::vector<RunningApp>> apps) {
        return msg::RunningApps{finish_get_running_apps(std::move(apps))};
      });
}

void handle(Session& s, const msg::FocusApp& m) {
  start_reply_task(
      s, [name = m.app_name] { return focus_app(name); },
      [](const Result<bool>& ok) { return msg::FocusResult{finish_focus_app(ok)}; });
}

void handle(Session& s, const msg::GetAppWindows& m) {
  log_out("GetAppWindows: {}", outside(m.app_name));
  start_reply_task(
      s, [name = m.app_name] { return get_app_windows(name); },
      [name = m.app_name](Result<std::vector<WindowListItem>> windows) {
        return msg::AppWindows{name, finish_get_app_windows(std::move(windows))};
      });
}

void handle(Session& s, const msg::GetWindowInfo&) {
  log_out("GetWindowInfo requested");
  start_reply_task(
      s, [] { return get_window_info(); },
      [](Result<std::optional<AppWindowInfo>> info) {
        return msg::WindowInfo{finish_window_info(std::move(info))};
      });
}

void handle(Session& s, const msg::FocusAndGetWindow& m) {
  log_out("FocusAndGetWindow: {}", outside(m.app_name));
  start_reply_task(
      s, [name = m.app_name] { return focus_and_get_window(name); },
      [](Result<std::optional<AppWindowInfo>> info) {
        return msg::WindowInfo{finish_window_info(std::move(info))};
      });
}

void handle(Session& s, const msg::FocusAppWindow& m) {
  log_out("FocusAppWindow: {} - window {}", outside(m.app_name), m.window_index);
  start_blocking_job(s, [name = m.app_name, i = m.window_index] { focus_app_window(name, i); });
}

void handle(Session& s, const msg::QuitApp& m) {
  log_out("QuitApp: {}", outside(m.app_name));
  start_blocking_job(s, [name = m.app_name] { quit_app(name); });
}

void handle(Session& s, const msg::CloseWindow&) {
  log_out("CloseWindow requested");
  start_blocking_job(s, [] { close_window(); });
}

void handle(Session& s, const msg::MaximizeWindow&) {
  log_out("MaximizeWindow requested");
  start_blocking_job(s, [] { maximize_window(); });
}

void handle(Session& s, const msg::ResizeWindow& m) {
  log_out("ResizeWindow requested: {}x{}", m.width, m.height);
  start_blocking_job(s, [w = m.width, h = m.height] { resize_window(w, h); });
}

void handle(Session& s, const msg::GetBrowserTabs& m) {
  log_out("GetBrowserTabs: {}", outside(m.app_name));
  start_reply_task(
      s, [name = m.app_name] { return list_browser_tabs(name); },
      [](Result<std::vector<BrowserTab>> tabs) {
        std::vector<BrowserTab> list = tabs ? std::move(*tabs) : std::vector<BrowserTab>{};
        log_out("GetBrowserTabs result: {} tabs", list.size());
        return msg::BrowserTabs{std::move(list)};
      });
}

void handle(Session& s, const msg::ActivateTab& m) {
  log_out("[ActivateTab] Start: {} tab {}", outside(m.app_name), m.tab_index);
  const auto started = std::chrono::steady_clock::now();
  start_reply_task(
      s, [name = m.app_name, index = m.tab_index] { return activate_browser_tab(name, index); },
      [started](const Result<bool>& ok) {
        const bool success = ok && *ok;
        log_out("[ActivateTab] Done in {}, success: {}",
                format_duration(std::chrono::steady_clock::now() - started), success);
        return msg::ActivateTabResult{success};
      });
}

void handle(Session& s, const msg::GetTerminalTabs& m) {
  log_out("GetTerminalTabs for: {}", outside(m.app_name));
  start_reply_task(
      s, [name = m.app_name] { return list_terminal_tabs(name); },
      [](Result<std::vector<TerminalTab>> tabs) {
        return msg::TerminalTabs{tabs ? std::move(*tabs) : std::vector<TerminalTab>{}};
      });
}

void handle(Session& s, const msg::ActivateTerminalTab& m) {
  log_out("ActivateTerminalTab: {} - win {} tab {}", outside(m.app_name), m.window_index,
          m.tab_index);
  start_blocking_job(s, [name = m.app_name, w = m.window_index, t = m.tab_index] {
    activate_terminal_tab(name, w, t);
  });
}

void handle(Session& s, const msg::GetMessagesChats&) {
  log_out("GetMessagesChats received");
  start_reply_task(
      s, [] { return list_messages_chats(); },
      [](Result<std::vector<MessagesChat>> chats) {
        return msg::MessagesChats{chats ? std::move(*chats) : std::vector<MessagesChat>{}};
      });
}

void handle(Session& s, const msg::OpenMessagesChat& m) {
  log_out("OpenMessagesChat: {}", outside(m.chat_id));
  start_blocking_job(s, [id = m.chat_id] { (void)open_messages_chat(id); });
}

void handle(Session& s, const msg::GetTerminalContent& m) {
  log_out("[GetTerminalContent] Requested for app: {}", outside(m.app_name));
  start_reply_task(
      s, [name = m.app_name] { return get_terminal_content_for_app(name); },
      [name = m.app_name](Result<std::string> content) {
        std::string text = content ? std::move(*content) : std::string();
        log_out("[GetTerminalContent] Got {} chars", text.size());
        return msg::TerminalContent{std::move(text), name};
      });
}

}  // namespace quillon
