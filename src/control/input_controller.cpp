#include "control/input_controller.h"

namespace quillon {

void run_input_controller(InputReceiver rx) {
  // Events are taken off the queue in order; injecting them is not wired up yet.
  while (rx.receive()) {
  }
}

}  // namespace quillon
