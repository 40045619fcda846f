// The commands that the desktop page calls.
//
// invoke_handler runs on the main thread for every page call. Synchronous commands answer
// before it returns; the waiting ones answer later from the runtime. An unknown name is answered
// with the shell's own error.
#pragma once

#include <string>

#include "app/startup.h"
#include "platform/desktop_events.h"
#include "platform/desktop_shell.h"

namespace quillon {

void invoke_handler(const Program& program, const AppHandle& app, const std::string& command,
                    const std::string& args_json, const platform::CommandReply& reply);

}  // namespace quillon
