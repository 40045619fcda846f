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

// What must not be skipped, whichever way the end comes; after it a second request may cut the
// rest short. Nothing here prints: a line waits as long as the output's reader does, and one that
// stalls must not keep a further request from ending the process. Says whether the tunnel client
// was stopped.
bool end_what_phones_started(const Program& program) {
  const bool tunnel_stopped = program.tunnel && program.tunnel->kill_client();
  platform::hang_up_running_commands();
  platform::allow_immediate_end();
  return tunnel_stopped;
}

}  // namespace

void end_process(const Program& program, int status) {
  if (end_what_phones_started(program)) log_tunnel_stopped();
  end_process_now(status);
}

void end_process_on_request(const Program& program) {
  platform::watch_end_requests([program](platform::EndRequest request) {
    if (end_what_phones_started(program)) log_tunnel_stopped();
    flush_output();
    platform::end_as_requested(request);
  });
}

void end_process_now(int status) {
  flush_output();
  std::_Exit(status);
}

}  // namespace quillon
