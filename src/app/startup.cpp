#include "app/startup.h"

#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>

#include <cstdint>
#include <exception>
#include <thread>

#include "app/local_ip.h"
#include "app/qr_code.h"
#include "base/log.h"
#include "base/log_text.h"
#include "base/runtime.h"
#include "base/uuid.h"
#include "connection/server.h"
#include "platform/display.h"
#include "streaming/ws_h264_stream.h"

namespace quillon {
namespace asio = boost::asio;

std::pair<SharedAppState, InputReceiver> make_app_state() {
  FrameBroadcast frames;  // no receiver until a connection subscribes

  std::vector<Command> commands;
  commands.reserve(2);
  {
    Command c;
    c.id = new_uuid_v4_string();
    c.name = "ビルド";
    c.command = "npm run build";
    c.icon = "build";
    commands.push_back(std::move(c));
  }
  {
    Command c;
    c.id = new_uuid_v4_string();
    c.name = "テスト";
    c.command = "npm test";
    c.icon = "test";
    commands.push_back(std::move(c));
  }
  std::string token = new_uuid_v4_string();
  set_log_secret(token);  // before any line can carry it

  auto [input_tx, input_rx] = make_channel<InputEvent>(0);

  auto state = std::make_shared<AppState>();
  state->input_tx = std::move(input_tx);
  state->auth_token = std::move(token);
  state->frame_tx = frames;
  state->capture_region = std::make_shared<CaptureRegionCell>();
  state->ws_stream_enabled = std::make_shared<std::atomic<bool>>(true);
  state->commands.set(std::move(commands));
  return {std::move(state), std::move(input_rx)};
}

namespace {

asio::awaitable<Status> start_websocket_server(SharedAppState state, AppHandle app,
                                               StreamThread stream) {
  auto display = platform::primary_display_rect();
  if (!display) co_return err("Failed to get display: " + display.error());
  const auto width = static_cast<std::uint32_t>(display->right - display->left);
  const auto height = static_cast<std::uint32_t>(display->bottom - display->top);
  state->screen_width.set(width);
  state->screen_height.set(height);
  log_out("Screen capture initialized: {}x{}", width, height);

  if (stream == StreamThread::kStart) {
    std::thread(run_ws_h264_stream, state->ws_stream_enabled, state->capture_region,
                state->frame_tx)
        .detach();
  }

  auto ip = find_local_ip();
  if (!ip) co_return err(ip.error());

  auto ex = co_await asio::this_coro::executor;
  auto acceptor = bind_server(ex);
  if (!acceptor) co_return Error{acceptor.error()};

  std::string connection_string = fmt::format("{}:{}:{}", *ip, SERVER_PORT, state->auth_token);
  auto qr = generate_qr_code(connection_string);
  if (!qr) co_return err(qr.error());
  state->connection_info.set(ConnectionInfo{*ip, SERVER_PORT, std::move(*qr), state->auth_token});

  auto serving =
      serve_connections(std::move(*acceptor), std::move(*ip), std::move(state), std::move(app));
  co_return co_await std::move(serving);
}

}  // namespace

void spawn_server(SharedAppState state, AppHandle app, StreamThread stream) {
  // Many idle phones each hold a descriptor; start with as many as the system allows.
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  asio::co_spawn(Runtime::global().executor(),
                 start_websocket_server(std::move(state), std::move(app), stream),
                 [](std::exception_ptr e, Status result) {
                   if (e) {
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& ex) {
                       log_err("Server error: {}", ex.what());
                     } catch (...) {
                       log_err("Server error: unknown failure");
                     }
                     return;
                   }
                   if (!result) log_err("Server error: {}", result.error());
                 });
}

}  // namespace quillon
