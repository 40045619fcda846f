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

std::pair<Program, InputReceiver> make_program() {
  std::vector<Command> commands{
      Command{new_uuid_v4_string(), "ビルド", "npm run build", "build"},
      Command{new_uuid_v4_string(), "テスト", "npm test", "test"},
  };
  std::string token = new_uuid_v4_string();
  set_log_secret(token);  // before any line can carry it

  auto [input_tx, input_rx] = make_channel<InputEvent>(0);

  auto services = std::make_shared<Services>();
  services->auth_token = token;
  services->input = std::move(input_tx);
  services->admissions = std::make_shared<Admissions>();
  services->commands = std::make_shared<SavedCommands>(std::move(commands));
  services->screen = std::make_shared<ScreenShare>();  // no frame receiver until a phone subscribes
  services->unadmitted = std::make_shared<UnadmittedConnections>();

  Program program;
  program.services = std::move(services);
  program.tunnel = std::make_shared<Tunnel>(std::move(token));
  program.connection_info = std::make_shared<ConnectionInfoCell>();
  return {std::move(program), std::move(input_rx)};
}

namespace {

asio::awaitable<Status> start_websocket_server(SharedServices services,
                                               std::shared_ptr<ConnectionInfoCell> info,
                                               AppHandle app, StreamThread stream) {
  ScreenShare& screen = *services->screen;
  auto display = platform::primary_display_rect();
  if (!display) co_return err("Failed to get display: " + display.error());
  const auto width = static_cast<std::uint32_t>(display->right - display->left);
  const auto height = static_cast<std::uint32_t>(display->bottom - display->top);
  screen.set_screen_info(ScreenInfo{width, height});
  log_out("Screen capture initialized: {}x{}", width, height);

  if (stream == StreamThread::kStart) {
    std::thread(run_ws_h264_stream, screen.ws_stream_enabled(), screen.region(), screen.frames())
        .detach();
  }

  auto ip = find_local_ip();
  if (!ip) co_return err(ip.error());

  auto ex = co_await asio::this_coro::executor;
  auto acceptor = bind_server(ex);
  if (!acceptor) co_return Error{acceptor.error()};

  std::string connection_string = fmt::format("{}:{}:{}", *ip, SERVER_PORT, services->auth_token);
  auto qr = generate_qr_code(connection_string);
  if (!qr) co_return err(qr.error());
  info->set(ConnectionInfo{*ip, SERVER_PORT, std::move(*qr), services->auth_token});

  auto serving =
      serve_connections(std::move(*acceptor), std::move(*ip), std::move(services), std::move(app));
  co_return co_await std::move(serving);
}

}  // namespace

void spawn_server(const Program& program, AppHandle app, StreamThread stream) {
  // Many idle phones each hold a descriptor; start with as many as the system allows.
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  asio::co_spawn(
      Runtime::global().executor(),
      start_websocket_server(program.services, program.connection_info, std::move(app), stream),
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
