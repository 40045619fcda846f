#include "app/shutdown.h"

#include <cstdio>
#include <cstdlib>

#include "platform/child_process.h"
#include "platform/end_requests.h"

namespace quillon {
namespace {

void flush_output() {
  std::fflush(stdout);
  std::fflush(stderr);
}

// What must not be skipped, whichever way the end comes; after it a second request may cut the
// rest short.
void end_what_phones_started(const Program& program) {
  if (program.tunnel) program.tunnel->stop();
  platform::hang_up_running_commands();
  platform::allow_immediate_end();
}

}  // namespace

void end_process(const Program& program, int status) {
  end_what_phones_started(program);
  end_process_now(status);
}

void end_process_on_request(const Program& program) {
  platform::watch_end_requests([program](platform::EndRequest request) {
    end_what_phones_started(program);
    flush_output();
    platform::end_as_requested(request);
  });
}

void end_process_now(int status) {
  flush_output();
  std::_Exit(status);
}

}  // namespace quillon
