// Prints what a full-screen X window receives: "ready" once it is mapped and has the keyboard
// focus, then each pointer, button and key event as one line as it comes, in the forms of
// support/x_event_recorder.h ("motion X,Y", "press B X,Y", "release B X,Y", "key+ NAME",
// "key- NAME"). It runs until it is killed or its standard output closes. Test-only: the
// end-to-end input tests and the input benchmark read it.
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/x_event_recorder.h"

namespace {

bool say(const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main() {
  quillon::test::XEventRecorder recorder;
  if (!say("ready\n")) return 1;
  for (;;) {
    std::string batch;
    for (const auto& line : recorder.take_all(std::chrono::hours(1))) batch += line + "\n";
    if (!say(batch)) return 0;
  }
}
