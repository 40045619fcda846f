#include "app/shutdown.h"

#include <cstdio>
#include <cstdlib>

#include "app/tunnel.h"
#include "platform/child_process.h"
#include "platform/end_requests.h"

namespace quillon {
namespace {

void flush_output() {
  std::fflush(stdout);
  std::fflush(stderr);
}

// What must not be skipped, whichever way the end comes, then the end's last lines; a second
// request may cut the lines short, though only when the output does not take them. Nothing is
// printed before: a line waits as long as the output's reader does, and one that stalls must not
// keep a further request from ending the process.
void end_what_phones_started(const Program& program) {
  const bool tunnel_stopped = program.tunnel && program.tunnel->kill_client();
  platform::hang_up_running_commands();
  platform::write_last_lines([tunnel_stopped] {
    if (tunnel_stopped) log_tunnel_stopped();
    flush_output();
  });
}

}  // namespace

void end_process(const Program& program, int status) {
  end_what_phones_started(program);
  end_process_now(status);
}

void end_process_on_request(const Program& program) {
  platform::watch_end_requests([program](platform::EndRequest request) {
    end_what_phones_started(program);
    platform::end_as_requested(request);
  });
}

void end_process_now(int status) {
  flush_output();
  std::_Exit(status);
}

}  // namespace quillon
