#include "app/startup.h"

#include "base/log_text.h"
#include "base/uuid.h"

namespace quillon {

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

}  // namespace quillon
