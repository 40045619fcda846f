// The end of the process: once the window's event loop has ended, or on a request from outside
// (a Ctrl-C at the terminal the program was started from, that terminal closed, a SIGTERM).
//
// Other threads are still at work then (connections, the WebRTC stack's threads, pool jobs), and
// the libraries' exit handlers (OpenSSL's cleanup among them) would run beneath them: so nothing
// is torn down one by one and no exit handler runs. What the program started for itself ends
// with it: the tunnel client is stopped, the commands that phones wait on are hung up as a closed
// terminal hangs up its jobs (what a phone started in the background with nohup or setsid lives
// on), and the terminals' shells see their terminal hang up when its master closes with the
// process. Standard output and error are flushed last.
#pragma once

#include "app/startup.h"

namespace quillon {

// Ends the process as above with `status`. Main thread, once; `program` is the one that main made.
[[noreturn]] void end_process(const Program& program, int status);

// From now on a request from outside ends the process as above; the process then ends as the
// request's signal does by default, so a shell shows 130, 143 or 129. A second request while it
// ends ends it at once, though never before the tunnel client and the commands have been told,
// nor before "Tunnel stopped" is out while the outputs take it. The end prints nothing until the
// client and the commands have been told, so an output that nobody reads cannot hold it.
// Main thread, once, before the other threads start.
void end_process_on_request(const Program& program);

// For a failure before there is anything to end: flushes the output and ends the process.
[[noreturn]] void end_process_now(int status);

}  // namespace quillon
