// x_painter: paints the root window of the X display one solid colour at a time, for the
// latency benchmarks. Reads "#rrggbb" lines on standard input; for each, sets the root's
// background, clears it and waits for the server's reply to a round trip, then prints
// "<sent> <done>": the wall-clock times in milliseconds (with fractions) at which the request
// left and at which the server had surely drawn it. One process for all changes, so the time of
// starting a client is not counted as latency.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

double now_ms() {
  using namespace std::chrono;
  return static_cast<double>(
             duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) /
         1000.0;
}

}  // namespace

int main() {
  int screen_no = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_no);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "x_painter: cannot open the display\n");
    return 1;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_no; ++i) xcb_screen_next(&it);
  const xcb_window_t root = it.data->root;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.size() != 7 || line[0] != '#') continue;
    const auto rgb = static_cast<std::uint32_t>(std::strtoul(line.c_str() + 1, nullptr, 16));
    const double sent = now_ms();
    xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXEL, &rgb);  // TrueColor 24-bit visual
    xcb_clear_area(c, 0, root, 0, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    const double done = now_ms();
    std::printf("%.3f %.3f\n", sent, done);
    std::fflush(stdout);
  }
  xcb_disconnect(c);
  return 0;
}
