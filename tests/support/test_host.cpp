// A test host: the program's start-up, server and desktop commands without the window.
//
// It reads page calls from standard input, one per line: "<id> <command> <json args>", and
// writes the answers ("@@ANSWER <id> <json>" or "@@ERROR <id> <text>") and every desktop event
// ("@@EVENT <name> <json>") as lines on standard output, beside the program's own log lines.
// Test-only: it stands in for the page so tests can drive approvals and the tunnel.
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "app/desktop_commands.h"
#include "app/startup.h"
#include "base/log.h"
#include "base/runtime.h"
#include "control/input_controller.h"

namespace {

class StdoutEvents final : public quillon::DesktopEvents {
 public:
  void emit(std::string_view event, std::string payload) override {
    quillon::write_out_line("@@EVENT " + std::string(event) + " " +
                            (payload.empty() ? std::string("null") : payload));
  }
};

}  // namespace

int main() {
  auto [program, input_rx] = quillon::make_program();
  std::thread(quillon::run_input_controller, std::move(input_rx)).detach();
  auto app = std::make_shared<StdoutEvents>();
  quillon::Runtime::global().start();
  quillon::spawn_server(program, app);

  std::string line;
  while (std::getline(std::cin, line)) {
    auto sp1 = line.find(' ');
    if (sp1 == std::string::npos) continue;
    auto sp2 = line.find(' ', sp1 + 1);
    std::string id = line.substr(0, sp1);
    std::string command =
        line.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
    std::string args = sp2 == std::string::npos ? "{}" : line.substr(sp2 + 1);
    quillon::invoke_handler(program, app, command, args, [id](quillon::Result<std::string> r) {
      if (r.ok()) {
        quillon::write_out_line("@@ANSWER " + id + " " + r.value());
      } else {
        quillon::write_out_line("@@ERROR " + id + " " + r.error());
      }
    });
  }
  // Standard input closed: the test is done with us.
  return 0;
}
