// The input controller: performs the phone's mouse and keyboard events in queue order on a
// thread of its own, which owns the receiving end of the input queue and runs for the life of
// the process.
#pragma once

#include <cstdint>
#include <string>

#include "base/channel.h"
#include "connection/protocol/records.h"

namespace quillon {

using InputSender = Sender<InputEvent>;
using InputReceiver = Receiver<InputEvent>;

// The thread body: takes events off the queue until it ends.
void run_input_controller(InputReceiver rx);

}  // namespace quillon
