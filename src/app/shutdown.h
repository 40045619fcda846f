// The end of the process, once the window's event loop has ended.
//
// Other threads are still at work then (connections, the WebRTC stack's threads, pool jobs), and
// the libraries' exit handlers (OpenSSL's cleanup among them) would run beneath them: so nothing
// is torn down one by one and no exit handler runs. What the program started for itself ends
// with it: the tunnel client is stopped, the commands that phones wait on are hung up as a closed
// terminal hangs up its jobs (what a phone started in the background with nohup or setsid lives
// on), and the terminals' shells see their terminal hang up when its master closes with the
// process. Standard output and error are flushed first.
//
// Main thread, once; `program` is the one that main made.
#pragma once

#include "app/startup.h"

namespace quillon {

[[noreturn]] void end_process(const Program& program, int status);

// For a failure before there is anything to end: flushes the output and ends the process.
[[noreturn]] void end_process_now(int status);

}  // namespace quillon
