// A small X client for the desktop-automation tests: shows one top-level window with the title
// and geometry it is given, sets _NET_WM_PID, and reports on standard output, one line each,
// what reaches it:
//   ready <window id>         once it is mapped
//   configure <width> <height> every size the window manager gives it
//   key press|release 0x<keysym>
//   paste <hex bytes>         the CLIPBOARD text (UTF8_STRING) fetched on Control+V
// Usage: x_test_client --title T [--x X --y Y --width W --height H] [--undecorated 1].
// An undecorated window asks the window manager for no frame (Motif hints), so its frame
// rectangle is the client's own. Test-only.
#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_connection_t* conn;
xcb_window_t window;
std::vector<xcb_keysym_t> keymap;
int keysyms_per_code = 0;
int min_keycode = 0;

void say(const std::string& line) {
  std::string l = line + "\n";
  if (::write(STDOUT_FILENO, l.data(), l.size()) < 0) std::exit(1);
}

xcb_atom_t atom(const char* name) {
  Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
      conn, xcb_intern_atom(conn, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return r ? r->atom : XCB_NONE;
}

void load_keymap() {
  const xcb_setup_t* setup = xcb_get_setup(conn);
  min_keycode = setup->min_keycode;
  int count = setup->max_keycode - setup->min_keycode + 1;
  Reply<xcb_get_keyboard_mapping_reply_t> r(xcb_get_keyboard_mapping_reply(
      conn, xcb_get_keyboard_mapping(conn, setup->min_keycode, static_cast<uint8_t>(count)),
      nullptr));
  if (!r) return;
  keysyms_per_code = r->keysyms_per_keycode;
  xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r.get());
  keymap.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(r.get()));
}

xcb_keysym_t keysym_of(xcb_keycode_t code) {
  size_t i = static_cast<size_t>((code - min_keycode) * keysyms_per_code);
  return i < keymap.size() ? keymap[i] : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string title;
  int x = 100, y = 100, width = 300, height = 200;
  bool undecorated = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--title") title = argv[i + 1];
    if (key == "--x") x = std::atoi(argv[i + 1]);
    if (key == "--y") y = std::atoi(argv[i + 1]);
    if (key == "--width") width = std::atoi(argv[i + 1]);
    if (key == "--height") height = std::atoi(argv[i + 1]);
    if (key == "--undecorated") undecorated = std::string(argv[i + 1]) == "1";
  }
  int screen_no = 0;
  conn = xcb_connect(nullptr, &screen_no);
  if (xcb_connection_has_error(conn)) return 2;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  load_keymap();

  window = xcb_generate_id(conn);
  uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                                XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                                XCB_EVENT_MASK_FOCUS_CHANGE};
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<int16_t>(x),
                    static_cast<int16_t>(y), static_cast<uint16_t>(width),
                    static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_atom_t utf8 = atom("UTF8_STRING");
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"), utf8, 8,
                      static_cast<uint32_t>(title.size()), title.data());
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(title.size()), title.data());
  uint32_t pid = static_cast<uint32_t>(::getpid());
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                      32, 1, &pid);
  xcb_size_hints_t hints{};
  xcb_icccm_size_hints_set_position(&hints, 1, x, y);
  xcb_icccm_size_hints_set_size(&hints, 1, width, height);
  xcb_icccm_set_wm_normal_hints(conn, window, &hints);
  xcb_icccm_wm_hints_t wm_hints{};
  xcb_icccm_wm_hints_set_input(&wm_hints, 1);
  xcb_icccm_set_wm_hints(conn, window, &wm_hints);
  if (undecorated) {
    // flags MWM_HINTS_DECORATIONS, functions, decorations none, input mode, status.
    const uint32_t motif[5] = {2, 0, 0, 0, 0};
    xcb_atom_t motif_atom = atom("_MOTIF_WM_HINTS");
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, motif_atom, motif_atom, 32, 5, motif);
  }
  xcb_atom_t clipboard = atom("CLIPBOARD");
  xcb_atom_t paste_property = atom("QUILLON_PASTE");
  xcb_map_window(conn, window);
  xcb_flush(conn);

  bool control = false;
  while (xcb_generic_event_t* raw = xcb_wait_for_event(conn)) {
    std::unique_ptr<xcb_generic_event_t, FreeDeleter> event(raw);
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
        load_keymap();
        break;
      case XCB_KEY_PRESS:
      case XCB_KEY_RELEASE: {
        auto* e = reinterpret_cast<xcb_key_press_event_t*>(raw);
        bool press = (event->response_type & 0x7f) == XCB_KEY_PRESS;
        xcb_keysym_t sym = keysym_of(e->detail);
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", sym);
        say(std::string("key ") + (press ? "press " : "release ") + hex);
        if (sym == 0xffe3 || sym == 0xffe4) control = press;
        if (press && control && sym == 'v') {
          xcb_convert_selection(conn, window, clipboard, utf8, paste_property, e->time);
          xcb_flush(conn);
        }
        break;
      }
      case XCB_SELECTION_NOTIFY: {
        auto* e = reinterpret_cast<xcb_selection_notify_event_t*>(raw);
        std::string text;
        if (e->property != XCB_NONE) {
          Reply<xcb_get_property_reply_t> prop(xcb_get_property_reply(
              conn, xcb_get_property(conn, 1, window, paste_property, XCB_ATOM_ANY, 0, 1 << 20),
              nullptr));
          if (prop)
            text.assign(static_cast<const char*>(xcb_get_property_value(prop.get())),
                        static_cast<size_t>(xcb_get_property_value_length(prop.get())));
        }
        std::string hex;
        for (unsigned char c : text) {
          char b[3];
          std::snprintf(b, sizeof b, "%02x", c);
          hex += b;
        }
        say("paste " + hex);
        break;
      }
      default:
        break;
    }
  }
  return 0;
}
