// The desktop application of the whole-program journeys and the soak: one managed top-level
// window (title, position, _NET_WM_PID) filled with a background colour, which reports on
// standard output, one line each, what reaches it:
//   ready <window id>             once it is mapped and exposed
//   focus in|out                  keyboard focus given or taken (normal mode only)
//   motion <x> <y>                pointer motion, root coordinates
//   press|release <button> <x> <y> mouse buttons (4 and 5 the vertical wheel), root coordinates
//   key press|release 0x<keysym>  the keysym the key gives with the event's Shift state
//   paste <hex bytes>             the CLIPBOARD text (UTF8_STRING) fetched on Control+V
//   colour <rrggbb>               the background after a left click swapped it
// A left click swaps the background between --colour and --colour2, so a phone that watches
// the screen can see its click arrive. With --paint every motion also fills a small square
// under the pointer in a colour of its own, so that a stream of pointer moves keeps changing the
// screen.
// Usage: journey_client --title T [--x X --y Y --width W --height H --colour rrggbb
//        --colour2 rrggbb --paint]. Test-only.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "x_client.h"

using namespace quillon::test;

namespace {

xcb_connection_t* conn;

std::string colour_text(std::uint32_t rgb) {
  char b[8];
  std::snprintf(b, sizeof b, "%06x", rgb & 0xffffffu);
  return b;
}

void fill(xcb_window_t window, xcb_gcontext_t gc, std::uint32_t rgb, std::int16_t x, std::int16_t y,
          std::uint16_t w, std::uint16_t h) {
  xcb_change_gc(conn, gc, XCB_GC_FOREGROUND, &rgb);
  xcb_rectangle_t r{x, y, w, h};
  xcb_poly_fill_rectangle(conn, window, gc, 1, &r);
}

}  // namespace

int main(int argc, char** argv) {
  TopLevel spec;
  spec.title = "journey";
  std::uint32_t colours[2] = {0x3366cc, 0xcc6633};
  bool paint = false;
  for (int i = 1; i < argc; ++i) {
    std::string key = argv[i];
    if (key == "--paint") {
      paint = true;
    } else if (i + 1 < argc) {
      const char* value = argv[++i];
      if (key == "--colour")
        colours[0] = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 16));
      if (key == "--colour2")
        colours[1] = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 16));
      read_top_level_option(spec, key, value);
    }
  }
  int screen_no = 0;
  conn = xcb_connect(nullptr, &screen_no);
  if (xcb_connection_has_error(conn)) return 2;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  KeyMap keymap;
  keymap.load(conn);

  xcb_window_t window = create_top_level(
      conn, screen, spec, colours[0],
      XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
          XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_EXPOSURE |
          XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE);
  xcb_gcontext_t gc = xcb_generate_id(conn);
  xcb_create_gc(conn, gc, window, 0, nullptr);
  xcb_map_window(conn, window);
  xcb_flush(conn);

  int width = spec.width, height = spec.height;
  int current = 0;
  std::uint32_t painted = 0;
  KeyAndPasteReporter keys(conn, window);
  bool ready = false;
  while (xcb_generic_event_t* raw = xcb_wait_for_event(conn)) {
    Reply<xcb_generic_event_t> event(raw);
    switch (event->response_type & 0x7f) {
      case XCB_EXPOSE: {
        auto* e = reinterpret_cast<xcb_expose_event_t*>(raw);
        fill(window, gc, colours[current], static_cast<std::int16_t>(e->x),
             static_cast<std::int16_t>(e->y), e->width, e->height);
        xcb_flush(conn);
        if (!ready && e->count == 0) {
          ready = true;
          say("ready " + std::to_string(window));
        }
        break;
      }
      case XCB_FOCUS_IN:
      case XCB_FOCUS_OUT: {
        auto* e = reinterpret_cast<xcb_focus_in_event_t*>(raw);
        if (e->mode == XCB_NOTIFY_MODE_NORMAL && e->detail != XCB_NOTIFY_DETAIL_POINTER)
          say((event->response_type & 0x7f) == XCB_FOCUS_IN ? "focus in" : "focus out");
        break;
      }
      case XCB_MOTION_NOTIFY: {
        auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(raw);
        say("motion " + std::to_string(e->root_x) + " " + std::to_string(e->root_y));
        if (paint) {
          painted = (painted + 0x10307u) & 0xffffffu;
          fill(window, gc, painted, static_cast<std::int16_t>(e->event_x - 6),
               static_cast<std::int16_t>(e->event_y - 6), 12, 12);
          xcb_flush(conn);
        }
        break;
      }
      case XCB_BUTTON_PRESS:
      case XCB_BUTTON_RELEASE: {
        auto* e = reinterpret_cast<xcb_button_press_event_t*>(raw);
        bool press = (event->response_type & 0x7f) == XCB_BUTTON_PRESS;
        say(std::string(press ? "press " : "release ") + std::to_string(e->detail) + " " +
            std::to_string(e->root_x) + " " + std::to_string(e->root_y));
        if (press && e->detail == 1) {
          current = 1 - current;
          fill(window, gc, colours[current], 0, 0, static_cast<std::uint16_t>(width),
               static_cast<std::uint16_t>(height));
          xcb_flush(conn);
          say("colour " + colour_text(colours[current]));
        }
        break;
      }
      case XCB_CONFIGURE_NOTIFY: {
        auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(raw);
        if (e->window == window) {
          width = e->width;
          height = e->height;
        }
        break;
      }
      case XCB_MAPPING_NOTIFY:
        keymap.load(conn);
        break;
      case XCB_KEY_PRESS:
      case XCB_KEY_RELEASE: {
        auto* e = reinterpret_cast<xcb_key_press_event_t*>(raw);
        keys.key(keymap.keysym(e->detail, (e->state & XCB_MOD_MASK_SHIFT) != 0),
                 (event->response_type & 0x7f) == XCB_KEY_PRESS, e->time);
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
