// Services: what every phone connection is given of the program, made once by start-up.
//
// Each member is fixed after start-up and is itself safe to use from any thread; the objects
// they point to live for the process (every connection shares them through this struct).
#pragma once

#include <memory>
#include <string>

#include "base/channel.h"
#include "connection/admissions.h"
#include "connection/saved_commands.h"
#include "connection/unadmitted_connections.h"
#include "protocol/records.h"
#include "streaming/screen_share.h"

namespace quillon {

struct Services {
  std::string auth_token;
  Sender<InputEvent> input;  // the input controller's queue; it never closes while the program runs
  std::shared_ptr<Admissions> admissions;
  std::shared_ptr<SavedCommands> commands;
  std::shared_ptr<ScreenShare> screen;
  // The connections that have not shown the token yet, bounded per address.
  std::shared_ptr<UnadmittedConnections> unadmitted;
};

using SharedServices = std::shared_ptr<const Services>;

}  // namespace quillon
