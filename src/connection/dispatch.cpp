#include "connection/dispatch.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <type_traits>
#include <utility>

#include "base/blocking_pool.h"
#include "base/duration.h"
#include "base/log.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "control/empty_requests.h"
#include "control/files.h"
#include "control/input_controller.h"
#include "control/keyboard_jobs.h"
#include "control/pty_session.h"
#include "control/window_jobs.h"
#include "streaming/encoding_mode.h"
#include "streaming/webrtc_session.h"

namespace quillon {
namespace asio = boost::asio;

namespace {

template <class T>
using JobValue = detail::JobResult<std::invoke_result_t<T>>;

// The reply-task frame: run the job in the connection's share of the blocking pool, then build
// and send the reply. The reply builder gets nullopt when the job ended abnormally and supplies
// the replacement value.
template <class Job, class MakeReply>
asio::awaitable<void> reply_task(SharedWsSender sender, std::shared_ptr<JobQueue> jobs, Job job,
                                 MakeReply make_reply) {
  auto result = co_await run_blocking(std::move(job), *jobs);
  std::optional<WsMessage> reply = make_reply(std::move(result));
  if (reply) co_await send_ws_message(std::move(sender), std::move(*reply));
}

template <class Job, class MakeReply>
void start_reply_task(Connection& c, Job job, MakeReply make_reply) {
  asio::co_spawn(c.strand, reply_task(c.ws_sender, c.jobs, std::move(job), std::move(make_reply)),
                 asio::detached);
}

// The blocking-job frame: nothing waits for it and nothing is sent.
template <class Job>
void start_blocking_job(Connection& c, Job job) {
  c.jobs->submit(std::move(job));
}

asio::awaitable<void> execute_saved_command(Connection& c, const msg::Execute& m) {
  std::optional<Command> found = c.services->commands->find(m.command_id);
  if (!found) co_return;
  // The connection waits for the command and handles nothing else meanwhile; the wait itself
  // runs on the blocking pool so no runtime worker is held.
  std::string command = found->command;
  auto job = [command] { return run_shell_command(command); };
  auto run = co_await run_blocking(std::move(job));
  msg::ExecuteResult reply;
  reply.command_id = found->id;
  if (run && run->ok()) {
    reply.output = saved_command_output(**run);
    reply.success = (*run)->exit_code == 0;
  } else {
    reply.output = run ? run->error() : std::string("the command could not be run");
    reply.success = false;
  }
  WsMessage out = std::move(reply);
  co_await send_ws_message(c.ws_sender, std::move(out));
}

asio::awaitable<void> add_command(Connection& c, const msg::AddCommand& m) {
  if (auto added = c.services->commands->add(m.name, m.command); !added)
    log_err("Failed to add command: {}", added.error());
  WsMessage list = msg::CommandList{c.services->commands->list()};
  co_await send_ws_message(c.ws_sender, std::move(list));
}

void start_screen_share(Connection& c) {
  log_out("Starting screen share...");
  c.frame_rx = c.services->screen->frames().subscribe();
  c.watch(c.frame_rx);
  c.is_streaming = true;
  log_out("Screen sharing started");
}

void stop_screen_share(Connection& c) {
  log_out("Stopping screen share...");
  c.is_streaming = false;
  c.frame_rx = FrameReceiver();
}

void set_capture_region(Connection& c, const msg::SetCaptureRegion& m) {
  log_out("SetCaptureRegion: {}x{} at ({}, {})", m.width, m.height, m.x, m.y);
  c.services->screen->region()->set(
      CaptureRegion{m.x, m.y, m.width, m.height, 0, 0, m.width, m.height, "high"});
}

void set_viewport(Connection& c, const msg::SetViewport& m) {
  bool stored = false;
  c.services->screen->region()->update([&](std::optional<CaptureRegion>& r) {
    if (!r) return;
    r->viewport_x = m.viewport_x;
    r->viewport_y = m.viewport_y;
    r->viewport_width = m.viewport_width;
    r->viewport_height = m.viewport_height;
    r->quality_mode = m.quality_mode;
    stored = true;
  });
  if (stored && m.quality_mode == "high")
    log_out("SetViewport: {}x{} at ({}, {}) [HIGH QUALITY]", m.viewport_width, m.viewport_height,
            m.viewport_x, m.viewport_y);
}

asio::awaitable<void> change_encoding_mode(Connection& c, const msg::SetEncodingMode& m) {
  log_out("[SetEncodingMode] Requested: {}", outside(m.mode));
  const std::string lower = unicode_lower(m.mode);
  EncodingMode& mode = c.services->screen->encoding_mode();
  mode.set(lower == "h264" || lower == "h.264");
  WsMessage reply = msg::EncodingModeResponse{mode.is_h264() ? "h264" : "jpeg"};
  co_await send_ws_message(c.ws_sender, std::move(reply));
}

void list_directory_task(Connection& c, const msg::ListDirectory& m) {
  start_reply_task(
      c, [path = m.path] { return read_directory_entries(path); },
      [path = m.path](std::optional<std::vector<FileEntry>> entries) -> std::optional<WsMessage> {
        return msg::DirectoryContents{path, entries ? std::move(*entries)
                                                    : std::vector<FileEntry>{}};
      });
}

void shell_execute_task(Connection& c, const msg::ShellExecute& m) {
  log_out("[Shell] Executing: {}", outside(m.command));
  start_reply_task(
      c, [command = m.command] { return shell_result(run_shell_command(command)); },
      [](std::optional<ShellResult> r) -> std::optional<WsMessage> {
        ShellResult result = r ? std::move(*r) : ShellResult{"Task failed: the job ended abnormally", false};
        log_out("[Shell] Result (success={}): {} chars", result.success, result.output.size());
        return msg::ShellExecuteResult{std::move(result.output), result.success};
      });
}

// The tab, terminal-content and chat requests, which answer empty.
void empty_request(Connection& c, const msg::GetBrowserTabs& m) {
  log_out("GetBrowserTabs: {}", outside(m.app_name));
  start_reply_task(
      c, [name = m.app_name] { return list_browser_tabs(name); },
      [](std::optional<std::vector<BrowserTab>> tabs) -> std::optional<WsMessage> {
        std::vector<BrowserTab> list = tabs ? std::move(*tabs) : std::vector<BrowserTab>{};
        log_out("GetBrowserTabs result: {} tabs", list.size());
        return msg::BrowserTabs{std::move(list)};
      });
}

void empty_request(Connection& c, const msg::ActivateTab& m) {
  log_out("[ActivateTab] Start: {} tab {}", outside(m.app_name), m.tab_index);
  const auto started = std::chrono::steady_clock::now();
  start_reply_task(
      c, [name = m.app_name, index = m.tab_index] { return activate_browser_tab(name, index); },
      [started](std::optional<bool> ok) -> std::optional<WsMessage> {
        bool success = ok.value_or(false);
        log_out("[ActivateTab] Done in {}, success: {}",
                format_duration(std::chrono::steady_clock::now() - started), success);
        return msg::ActivateTabResult{success};
      });
}

void empty_request(Connection& c, const msg::GetTerminalTabs& m) {
  log_out("GetTerminalTabs for: {}", outside(m.app_name));
  start_reply_task(
      c, [name = m.app_name] { return list_terminal_tabs(name); },
      [](std::optional<std::vector<TerminalTab>> tabs) -> std::optional<WsMessage> {
        return msg::TerminalTabs{tabs ? std::move(*tabs) : std::vector<TerminalTab>{}};
      });
}

void empty_request(Connection& c, const msg::ActivateTerminalTab& m) {
  log_out("ActivateTerminalTab: {} - win {} tab {}", outside(m.app_name), m.window_index, m.tab_index);
  start_blocking_job(c, [name = m.app_name, w = m.window_index, t = m.tab_index] {
    activate_terminal_tab(name, w, t);
  });
}

void empty_request(Connection& c, const msg::GetMessagesChats&) {
  log_out("GetMessagesChats received");
  start_reply_task(
      c, [] { return list_messages_chats(); },
      [](std::optional<std::vector<MessagesChat>> chats) -> std::optional<WsMessage> {
        return msg::MessagesChats{chats ? std::move(*chats) : std::vector<MessagesChat>{}};
      });
}

void empty_request(Connection& c, const msg::OpenMessagesChat& m) {
  log_out("OpenMessagesChat: {}", outside(m.chat_id));
  start_blocking_job(c, [id = m.chat_id] { (void)open_messages_chat(id); });
}

void empty_request(Connection& c, const msg::GetTerminalContent& m) {
  log_out("[GetTerminalContent] Requested for app: {}", outside(m.app_name));
  start_reply_task(
      c, [name = m.app_name] { return get_terminal_content_for_app(name); },
      [name = m.app_name](std::optional<std::string> content) -> std::optional<WsMessage> {
        std::string text = content ? std::move(*content) : std::string();
        log_out("[GetTerminalContent] Got {} chars", text.size());
        return msg::TerminalContent{std::move(text), name};
      });
}

// The window and application requests.
void window_request(Connection& c, const msg::GetRunningApps&) {
  log_out("GetRunningApps requested");
  start_reply_task(
      c, [] { return get_running_apps(); },
      [](std::optional<std::vector<RunningApp>> apps) -> std::optional<WsMessage> {
        return msg::RunningApps{finish_get_running_apps(std::move(apps))};
      });
}

void window_request(Connection& c, const msg::FocusApp& m) {
  start_reply_task(
      c, [name = m.app_name] { return focus_app(name); },
      [](std::optional<bool> ok) -> std::optional<WsMessage> {
        return msg::FocusResult{finish_focus_app(ok)};
      });
}

void window_request(Connection& c, const msg::GetAppWindows& m) {
  log_out("GetAppWindows: {}", outside(m.app_name));
  start_reply_task(
      c, [name = m.app_name] { return get_app_windows(name); },
      [name = m.app_name](std::optional<std::vector<WindowListItem>> w) -> std::optional<WsMessage> {
        return msg::AppWindows{name, finish_get_app_windows(std::move(w))};
      });
}

void window_request(Connection& c, const msg::GetWindowInfo&) {
  log_out("GetWindowInfo requested");
  start_reply_task(
      c, [] { return get_window_info(); },
      [](std::optional<std::optional<AppWindowInfo>> info) -> std::optional<WsMessage> {
        return msg::WindowInfo{finish_window_info(std::move(info))};
      });
}

void window_request(Connection& c, const msg::FocusAndGetWindow& m) {
  log_out("FocusAndGetWindow: {}", outside(m.app_name));
  start_reply_task(
      c, [name = m.app_name] { return focus_and_get_window(name); },
      [](std::optional<std::optional<AppWindowInfo>> info) -> std::optional<WsMessage> {
        return msg::WindowInfo{finish_window_info(std::move(info))};
      });
}

void window_request(Connection& c, const msg::FocusAppWindow& m) {
  log_out("FocusAppWindow: {} - window {}", outside(m.app_name), m.window_index);
  start_blocking_job(c, [name = m.app_name, i = m.window_index] { focus_app_window(name, i); });
}

void window_request(Connection& c, const msg::QuitApp& m) {
  log_out("QuitApp: {}", outside(m.app_name));
  start_blocking_job(c, [name = m.app_name] { quit_app(name); });
}

void window_request(Connection& c, const msg::CloseWindow&) {
  log_out("CloseWindow requested");
  start_blocking_job(c, [] { close_window(); });
}

void window_request(Connection& c, const msg::MaximizeWindow&) {
  log_out("MaximizeWindow requested");
  start_blocking_job(c, [] { maximize_window(); });
}

void window_request(Connection& c, const msg::ResizeWindow& m) {
  log_out("ResizeWindow requested: {}x{}", m.width, m.height);
  start_blocking_job(c, [w = m.width, h = m.height] { resize_window(w, h); });
}

// The keyboard requests.
void window_request(Connection& c, const msg::TypeText& m) {
  log_out("TypeText received: {}", outside(m.text));
  start_blocking_job(c, [text = m.text] { type_text(text); });
}

void window_request(Connection& c, const msg::TypeTextAndEnter& m) {
  log_out("TypeTextAndEnter received: {}", outside(m.text));
  start_blocking_job(c, [text = m.text] { type_text_and_enter(text); });
}

void window_request(Connection& c, const msg::PressKey& m) {
  log_out("PressKey received: {}", outside(m.key));
  start_blocking_job(c, [key = m.key] { press_key(key); });
}

void window_request(Connection& c, const msg::SpotlightSearch& m) {
  start_blocking_job(c, [query = m.query] { spotlight_search(query); });
}

template <class T>
constexpr bool kWindowRequest =
    std::is_same_v<T, msg::GetRunningApps> || std::is_same_v<T, msg::FocusApp> ||
    std::is_same_v<T, msg::GetAppWindows> || std::is_same_v<T, msg::GetWindowInfo> ||
    std::is_same_v<T, msg::FocusAndGetWindow> || std::is_same_v<T, msg::FocusAppWindow> ||
    std::is_same_v<T, msg::QuitApp> || std::is_same_v<T, msg::CloseWindow> ||
    std::is_same_v<T, msg::MaximizeWindow> || std::is_same_v<T, msg::ResizeWindow> ||
    std::is_same_v<T, msg::TypeText> || std::is_same_v<T, msg::TypeTextAndEnter> ||
    std::is_same_v<T, msg::PressKey> || std::is_same_v<T, msg::SpotlightSearch>;

// The terminal session.
asio::awaitable<void> pty_start(std::shared_ptr<Connection> c) {
  log_out("[PTY] Starting PTY session...");
  auto started = PtySession::create();
  if (!started) {
    log_err("[PTY] Failed to start session: {}", started.error());
    co_return;
  }
  std::string history = started->session.get_history();
  if (!history.empty()) {
    WsMessage m = msg::PtyHistory{std::move(history)};
    co_await send_ws_message(c->ws_sender, std::move(m));
  }
  c->pty = std::make_shared<PtySession>(std::move(started->session));
  c->pty_output_rx = std::move(started->output_rx);
  c->watch(c->pty_output_rx);
  c->wake->notify();  // output may have arrived before the waker was set
  log_out("[PTY] Session started with output streaming");
}

void pty_input(Connection& c, const msg::PtyInput& m) {
  if (!c.pty) {
    log_out("[PTY] No active session for input");
    return;
  }
  if (auto s = c.pty->write_input(m.input); !s) log_err("[PTY] Write error: {}", s.error());
}

asio::awaitable<void> pty_get_history(Connection& c) {
  if (!c.pty) co_return;
  WsMessage m = msg::PtyHistory{c.pty->get_history()};
  co_await send_ws_message(c.ws_sender, std::move(m));
}

// The WebRTC session. Its operations block on the WebRTC stack, so they run on the pool while
// the connection waits for them.
void close_webrtc_session(const std::shared_ptr<WebRtcSession>& session) {
  if (auto s = session->close_session(); !s) log_err("[WebRTC] Failed to close session: {}", s.error());
}

asio::awaitable<void> start_webrtc(Connection& c) {
  log_out("[WebRTC] Starting WebRTC session...");
  c.services->screen->set_ws_stream_enabled(false);
  asio::steady_timer pause(c.strand, std::chrono::milliseconds(200));
  boost::system::error_code ec;
  co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  c.services->screen->region()->set(std::nullopt);
  log_out("[WebRTC] Capture region reset to full screen");
  auto make = [tx = c.ice_candidate_tx, region = c.services->screen->region(),
               webrtc = c.services->screen->webrtc()] {
    return new_webrtc_session(tx, region, webrtc);
  };
  auto made = co_await run_blocking(std::move(make));
  if (!made || !made->ok()) {
    log_err("[WebRTC] Failed to create session: {}",
            made ? made->error() : std::string("the job ended abnormally"));
    co_return;
  }
  // A session that is replaced is closed, so its capture loop does not run on unseen.
  if (auto old = std::exchange(c.webrtc_session, std::move(made->value())))
    BlockingPool::global().submit([old] { close_webrtc_session(old); });
  auto offer_job = [session = c.webrtc_session] { return session->create_offer(); };
  auto offer = co_await run_blocking(std::move(offer_job));
  if (!offer || !offer->ok()) {
    log_err("[WebRTC] Failed to create offer: {}",
            offer ? offer->error() : std::string("the job ended abnormally"));
    co_return;
  }
  log_out("[WebRTC] Offer created");
  WsMessage m = msg::WebRTCOffer{std::move(offer->value())};
  co_await send_ws_message(c.ws_sender, std::move(m));
}

asio::awaitable<void> webrtc_answer(Connection& c, const msg::WebRTCAnswer& m) {
  log_out("[WebRTC] Received answer (length: {})", m.sdp.size());
  if (!c.webrtc_session) {
    log_err("[WebRTC] No session available to set answer!");
    co_return;
  }
  log_out("[WebRTC] Setting answer...");
  auto job = [session = c.webrtc_session, sdp = m.sdp] { return session->set_answer(sdp); };
  auto set = co_await run_blocking(std::move(job));
  if (!set || !set->ok()) {
    log_err("[WebRTC] Failed to set answer: {}",
            outside(set ? set->error() : std::string("the job ended abnormally")));
    co_return;
  }
  log_out("[WebRTC] Answer set successfully, starting capture...");
  (void)c.webrtc_session->start_capture();
  log_out("[WebRTC] Capture started");
}

asio::awaitable<void> webrtc_ice_candidate(Connection& c, const msg::WebRTCIceCandidate& m) {
  if (!c.webrtc_session) co_return;
  auto job = [session = c.webrtc_session, candidate = m.candidate] {
    return session->add_ice_candidate(candidate);
  };
  auto added = co_await run_blocking(std::move(job));
  if (!added || !added->ok())
    log_err("[WebRTC] Failed to add ICE candidate: {}",
            outside(added ? added->error() : std::string("the job ended abnormally")));
}

asio::awaitable<void> stop_webrtc(Connection& c) {
  log_out("[WebRTC] Stopping WebRTC session...");
  if (auto session = std::exchange(c.webrtc_session, nullptr)) {
    auto job = [session] { close_webrtc_session(session); };
    co_await run_blocking(std::move(job));
  }
  c.services->screen->set_ws_stream_enabled(true);
}

// The 19 kinds that only the program sends (and mouse_position) are ignored without a line.
template <class T>
constexpr bool kIgnored =
    std::is_same_v<T, msg::Auth> || std::is_same_v<T, msg::AuthResponse> ||
    std::is_same_v<T, msg::CommandList> || std::is_same_v<T, msg::ExecuteResult> ||
    std::is_same_v<T, msg::EncodingModeResponse> || std::is_same_v<T, msg::MousePosition> ||
    std::is_same_v<T, msg::RunningApps> || std::is_same_v<T, msg::FocusResult> ||
    std::is_same_v<T, msg::DirectoryContents> || std::is_same_v<T, msg::BrowserTabs> ||
    std::is_same_v<T, msg::ActivateTabResult> || std::is_same_v<T, msg::ShellExecuteResult> ||
    std::is_same_v<T, msg::TerminalTabs> || std::is_same_v<T, msg::AppWindows> ||
    std::is_same_v<T, msg::MessagesChats> || std::is_same_v<T, msg::WindowInfo> ||
    std::is_same_v<T, msg::WebRTCOffer> || std::is_same_v<T, msg::PtyOutput> ||
    std::is_same_v<T, msg::PtyHistory> || std::is_same_v<T, msg::TerminalContent>;

template <class T>
constexpr bool kEmptyRequest =
    std::is_same_v<T, msg::GetBrowserTabs> || std::is_same_v<T, msg::ActivateTab> ||
    std::is_same_v<T, msg::GetTerminalTabs> || std::is_same_v<T, msg::ActivateTerminalTab> ||
    std::is_same_v<T, msg::GetMessagesChats> || std::is_same_v<T, msg::OpenMessagesChat> ||
    std::is_same_v<T, msg::GetTerminalContent>;

}  // namespace

void release_connection_sessions(Connection& c) {
  // A closed connection's WebRTC session is closed as stop_webrtc would, so its capture loop
  // ends and the WebSocket stream resumes for the other phones.
  if (auto session = std::exchange(c.webrtc_session, nullptr)) {
    BlockingPool::global().submit([session] { close_webrtc_session(session); });
    c.services->screen->set_ws_stream_enabled(true);
  }
}

asio::awaitable<void> dispatch_message(std::shared_ptr<Connection> cp, WsMessage message) {
  Connection& c = *cp;
  co_await std::visit(
      [&](auto& m) -> asio::awaitable<void> {
        using T = std::decay_t<decltype(m)>;
        if constexpr (kIgnored<T>) {
          co_return;
        } else if constexpr (std::is_same_v<T, msg::Execute>) {
          co_await execute_saved_command(c, m);
        } else if constexpr (std::is_same_v<T, msg::AddCommand>) {
          co_await add_command(c, m);
        } else if constexpr (std::is_same_v<T, msg::StartScreenShare>) {
          start_screen_share(c);
        } else if constexpr (std::is_same_v<T, msg::StopScreenShare>) {
          stop_screen_share(c);
        } else if constexpr (std::is_same_v<T, msg::SetCaptureRegion>) {
          set_capture_region(c, m);
        } else if constexpr (std::is_same_v<T, msg::ResetCaptureRegion>) {
          log_out("ResetCaptureRegion");
          c.services->screen->region()->set(std::nullopt);
        } else if constexpr (std::is_same_v<T, msg::SetViewport>) {
          set_viewport(c, m);
        } else if constexpr (std::is_same_v<T, msg::SetEncodingMode>) {
          co_await change_encoding_mode(c, m);
        } else if constexpr (std::is_same_v<T, msg::Input>) {
          (void)c.services->input.try_send(m.event);  // a closed queue drops it silently
        } else if constexpr (std::is_same_v<T, msg::ListDirectory>) {
          list_directory_task(c, m);
        } else if constexpr (std::is_same_v<T, msg::OpenFile>) {
          start_blocking_job(c, [path = m.path] { open_file(path); });
        } else if constexpr (std::is_same_v<T, msg::ShellExecute>) {
          shell_execute_task(c, m);
        } else if constexpr (kEmptyRequest<T>) {
          empty_request(c, m);
        } else if constexpr (kWindowRequest<T>) {
          window_request(c, m);
        } else if constexpr (std::is_same_v<T, msg::PtyStart>) {
          co_await pty_start(cp);
        } else if constexpr (std::is_same_v<T, msg::PtyInput>) {
          pty_input(c, m);
        } else if constexpr (std::is_same_v<T, msg::PtyGetHistory>) {
          co_await pty_get_history(c);
        } else if constexpr (std::is_same_v<T, msg::Scroll>) {
          log_out("Scroll: {} by {}", outside(m.direction), m.amount);
          handle_scroll(c.services->input, m.direction, m.amount);
        } else if constexpr (std::is_same_v<T, msg::StartWebRTC>) {
          co_await start_webrtc(c);
        } else if constexpr (std::is_same_v<T, msg::WebRTCAnswer>) {
          co_await webrtc_answer(c, m);
        } else if constexpr (std::is_same_v<T, msg::WebRTCIceCandidate>) {
          co_await webrtc_ice_candidate(c, m);
        } else {
          static_assert(std::is_same_v<T, msg::StopWebRTC>, "every message kind has its row");
          co_await stop_webrtc(c);
        }
      },
      message);
}

}  // namespace quillon
