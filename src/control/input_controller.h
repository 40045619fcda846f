// The input controller: performs the phone's mouse and keyboard events in queue order on a
// thread of its own, which owns the receiving end of the input queue and runs for the life of
// the process.
//
// The thread opens its own input injector (XTest) and is its only user. A failing event is
// reported as "Input error: ..." on standard error and ends only that event. When every sender
// is gone the thread ends, releasing the keys it still holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "protocol/records.h"

namespace quillon {

using InputSender = Sender<InputEvent>;
using InputReceiver = Receiver<InputEvent>;

// The thread body: takes events off the queue until it ends.
void run_input_controller(InputReceiver rx);

// A scroll request: "up", "down", "left" or "right" (exactly) by `amount`, queued as a
// MouseScroll. Any other direction is reported and queues nothing. Any thread.
void handle_scroll(InputSender input_tx, std::string_view direction, std::int32_t amount);

}  // namespace quillon
