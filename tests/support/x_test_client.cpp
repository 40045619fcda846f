// A small X client for the desktop-automation tests: shows one top-level window with the title
// and geometry it is given, sets _NET_WM_PID (unless --no-pid 1), and reports on standard
// output, one line each, what reaches it:
//   ready <window id>         once it is mapped
//   configure <width> <height> every size the window manager gives it
//   key press|release 0x<keysym>
//   paste <hex bytes>         the CLIPBOARD text (UTF8_STRING) fetched on Control+V
// Usage: x_test_client --title T [--x X --y Y --width W --height H] [--undecorated 1]
// [--no-pid 1]. Test-only.
#include <memory>
#include <string>

#include "x_client.h"

using namespace quillon::test;

int main(int argc, char** argv) {
  TopLevel spec;
  for (int i = 1; i + 1 < argc; i += 2) read_top_level_option(spec, argv[i], argv[i + 1]);
  int screen_no = 0;
  xcb_connection_t* conn = xcb_connect(nullptr, &screen_no);
  if (xcb_connection_has_error(conn)) return 2;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  KeyMap keymap;
  keymap.load(conn);

  xcb_window_t window =
      create_top_level(conn, screen, spec, screen->white_pixel,
                       XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                           XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE);
  xcb_map_window(conn, window);
  xcb_flush(conn);

  KeyAndPasteReporter keys(conn, window);
  while (xcb_generic_event_t* raw = xcb_wait_for_event(conn)) {
    Reply<xcb_generic_event_t> event(raw);
    switch (event->response_type & 0x7f) {
      case XCB_MAP_NOTIFY:
        say("ready " + std::to_string(window));
        break;
      case XCB_CONFIGURE_NOTIFY: {
        auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(raw);
        if (e->window == window)
          say("configure " + std::to_string(e->width) + " " + std::to_string(e->height));
        break;
      }
      case XCB_MAPPING_NOTIFY:
        keymap.load(conn);
        break;
      case XCB_KEY_PRESS:
      case XCB_KEY_RELEASE: {
        auto* e = reinterpret_cast<xcb_key_press_event_t*>(raw);
        keys.key(keymap.keysym(e->detail), (event->response_type & 0x7f) == XCB_KEY_PRESS, e->time);
        break;
      }
      case XCB_SELECTION_NOTIFY:
        keys.selection(*reinterpret_cast<xcb_selection_notify_event_t*>(raw));
        break;
      default:
        break;
    }
  }
  return 0;
}
