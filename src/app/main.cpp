// Quillon: lets a phone watch and control this computer.
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "app/desktop_commands.h"
#include "app/link_opener.h"
#include "app/shutdown.h"
#include "app/startup.h"
#include "base/log.h"
#include "base/runtime.h"
#include "control/input_controller.h"
#include "platform/desktop_shell.h"
#include "ui/assets.h"

namespace {

using quillon::log_err;

// Logs and exits at once with code 101; used for failures before the shell runs.
[[noreturn]] void fail_startup(std::string_view what, std::string_view reason) {
  log_err("{}: {}", what, reason);
  quillon::end_process_now(101);
}

struct ConfigResult {
  quillon::platform::ShellConfig config;
  bool ok = false;
};

// The thread's start routine fills the ConfigResult it is given by pointer; ok stays false unless
// it runs to the end.
void* make_config(void* arg) {
  auto* out = static_cast<ConfigResult*>(arg);
  out->config = quillon::platform::ShellConfig{quillon::kAppIdentifier,
                                               quillon::kProductName,
                                               quillon::kAppVersion,
                                               "main",
                                               quillon::kProductName,
                                               500,
                                               700,
                                               "index.html"};
  out->ok = true;
  return nullptr;
}

// The generated configuration is made on a thread of its own with an 8 MiB stack.
quillon::platform::ShellConfig create_config() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  // The thread writes into this frame; the join below is what makes reading result afterwards
  // valid.
  ConfigResult result;
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, make_config, &result);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error number instead of setting errno, hence strerror(rc).
  if (rc != 0) fail_startup("unable to create thread with 8MiB stack", std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!result.ok) {
    log_err("the generated application configuration failed during creation");
    quillon::end_process_now(101);
  }
  return result.config;
}

}  // namespace

int main(int argc, char** argv) {
  // The version request is answered before any program state is made.
  if (argc > 1 && std::string_view(argv[1]) == "--version") {
    std::printf("%s %s\n", quillon::kProductName, quillon::kAppVersion);
    return 0;
  }

  auto [program, input_rx] = quillon::make_program();
  quillon::end_process_on_request(program);
  try {
    // The input controller owns the receiving end and runs detached for the life of the process;
    // std::thread throws system_error when no thread can be made.
    std::thread(quillon::run_input_controller, std::move(input_rx)).detach();
  } catch (const std::system_error& e) {
    fail_startup("failed to spawn thread", e.what());
  }

  // Started before the shell, so tasks spawned from the command hooks have a running executor.
  quillon::Runtime::global().start();
  quillon::platform::ShellConfig config = create_config();
  quillon::platform::ShellHooks hooks;
  // Each hook holds its own copy of program, and every page command goes to invoke_handler.
  hooks.on_command = [program = program](const quillon::AppHandle& app, const std::string& command,
                                         const std::string& args,
                                         quillon::platform::CommandReply reply) {
    quillon::invoke_handler(program, app, command, args, reply);
  };
  hooks.setup = [program = program](quillon::AppHandle app) -> quillon::Status {
    quillon::spawn_server(program, std::move(app));
    // Setup always reports success; the server is spawned and not awaited.
    return {};
  };
  hooks.assets = quillon::ui::find_asset;
  hooks.open_url = quillon::open_link;

  quillon::Status run = quillon::platform::run_desktop_shell(config, std::move(hooks));
  if (!run) log_err("error while running the application: {}", run.error());
  // Exits with 0 when the shell ended cleanly and with 101 otherwise, the same code that startup
  // failures use.
  quillon::end_process(program, run ? 0 : 101);
}
