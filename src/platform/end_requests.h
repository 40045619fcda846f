// Requests from outside to end the program: on Linux the signals SIGINT (a Ctrl-C at the
// terminal it was started from), SIGHUP (that terminal closed) and SIGTERM (kill, a service
// manager, the end of the desktop session).
//
// Once watch_end_requests() has been called, the first request runs the program's end once, on a
// thread of its own; the end does what must not be skipped, then writes its last lines through
// write_last_lines(), and goes with end_as_requested(). A further request ends the process at once
// as its signal would, but not before write_last_lines(): the requests that come twice without
// anybody asking twice (a terminal's hang-up reaches the group from the shell and again from the
// system, a launcher passes on what the group got too) never cut short what the end does first,
// nor its last lines while the outputs take them. So what comes before write_last_lines() must not
// wait on what may never come, such as a line on an output that nobody reads.
//
// Callable from any thread. Without watch_end_requests() each request ends the process as its
// signal does by default.
#pragma once

#include <functional>

namespace quillon::platform {

// One request to end the program.
struct EndRequest {
  int signal = 0;
};

// Starts watching for requests to end the program; `end` runs on the watcher's thread and ends
// with end_as_requested() (should it return, the process ends as the request's signal all the
// same). Called once, early in the program's start, so that no request finds it unwatched once it
// has anything to end.
void watch_end_requests(std::function<void(EndRequest)> end);

// From now on a further request ends the process at once, and one that came meanwhile ends it
// now, with one exception while `write` writes the end's last lines: a request that finds
// standard output and standard error both taking writes (a terminal, a file, a pipe with room)
// lets `write` finish and ends the process as it returns. One that finds either of them full
// ends it at once.
void write_last_lines(const std::function<void()>& write);

// Ends the process as the request's signal does by default, so that whoever started the program
// sees it ended by that signal (a shell shows 128 plus its number: 130, 143, 129).
[[noreturn]] void end_as_requested(EndRequest request);

}  // namespace quillon::platform
