#include "app/shutdown.h"

#include <cstdio>
#include <cstdlib>

#include "platform/child_process.h"

namespace quillon {

void end_process(const Program& program, int status) {
  if (program.tunnel) program.tunnel->stop();
  platform::hang_up_running_commands();
  end_process_now(status);
}

void end_process_now(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace quillon
