#include "app/startup.h"

#include "base/log_text.h"
#include "base/uuid.h"

namespace quillon {

std::pair<Program, InputReceiver> make_program() {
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

}  // namespace quillon
