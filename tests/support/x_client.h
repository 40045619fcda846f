// What the tests' small X clients share: owned replies, one line of output at a time, atoms,
// the keyboard map, the top-level window that a window manager manages, and the text of a
// converted selection. Test-only.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/unique_handle.h"

namespace quillon::test {

template <class T>
using Reply = MallocPtr<T>;

// Writes one line on standard output at once, so a reader never sees half of it.
inline void say(const std::string& line) {
  std::string l = line + "\n";
  if (::write(STDOUT_FILENO, l.data(), l.size()) < 0) std::exit(1);
}

inline xcb_atom_t atom(xcb_connection_t* conn, const char* name) {
  Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
      conn, xcb_intern_atom(conn, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return r ? r->atom : XCB_NONE;
}

inline std::string hex_of(const std::string& bytes) {
  std::string hex;
  for (unsigned char c : bytes) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  return hex;
}

// The server's keyboard map; load it again on every MappingNotify.
class KeyMap {
 public:
  void load(xcb_connection_t* conn) {
    const xcb_setup_t* setup = xcb_get_setup(conn);
    min_keycode_ = setup->min_keycode;
    int count = setup->max_keycode - setup->min_keycode + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> r(xcb_get_keyboard_mapping_reply(
        conn, xcb_get_keyboard_mapping(conn, setup->min_keycode, static_cast<uint8_t>(count)),
        nullptr));
    if (!r) return;
    per_code_ = r->keysyms_per_keycode;
    xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r.get());
    map_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(r.get()));
  }

  // The keysym of a key, with Shift held when `shift` (where the key has a shifted one).
  xcb_keysym_t keysym(xcb_keycode_t code, bool shift = false) const {
    size_t i = static_cast<size_t>((code - min_keycode_) * per_code_);
    if (i >= map_.size()) return 0;
    if (shift && per_code_ > 1 && i + 1 < map_.size() && map_[i + 1] != 0) return map_[i + 1];
    return map_[i];
  }

 private:
  std::vector<xcb_keysym_t> map_;
  int per_code_ = 0;
  int min_keycode_ = 0;
};

struct TopLevel {
  std::string title;
  int x = 100, y = 100, width = 300, height = 200;
  bool undecorated = false;  // asks the window manager for no frame, so the frame is the window
  bool sets_pid = true;      // false: no _NET_WM_PID, as plain Xlib clients do
};

// Creates (unmapped) a top-level window with the title and place of `spec`, _NET_WM_PID (unless
// `spec` says otherwise), the place as a user-given position and the input hint, so the window
// manager manages and focuses it like an application's.
inline xcb_window_t create_top_level(xcb_connection_t* conn, xcb_screen_t* screen,
                                     const TopLevel& spec, std::uint32_t back_pixel,
                                     std::uint32_t event_mask) {
  xcb_window_t window = xcb_generate_id(conn);
  const std::uint32_t values[] = {back_pixel, event_mask};
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<int16_t>(spec.x),
                    static_cast<int16_t>(spec.y), static_cast<uint16_t>(spec.width),
                    static_cast<uint16_t>(spec.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  const std::string& title = spec.title;
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, atom(conn, "_NET_WM_NAME"),
                      atom(conn, "UTF8_STRING"), 8, static_cast<uint32_t>(title.size()),
                      title.data());
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(title.size()), title.data());
  if (spec.sets_pid) {
    std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, atom(conn, "_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
  }
  xcb_size_hints_t hints{};
  xcb_icccm_size_hints_set_position(&hints, 1, spec.x, spec.y);
  xcb_icccm_size_hints_set_size(&hints, 1, spec.width, spec.height);
  xcb_icccm_set_wm_normal_hints(conn, window, &hints);
  xcb_icccm_wm_hints_t wm_hints{};
  xcb_icccm_wm_hints_set_input(&wm_hints, 1);
  xcb_icccm_set_wm_hints(conn, window, &wm_hints);
  if (spec.undecorated) {
    // Motif hints: flags MWM_HINTS_DECORATIONS, functions, decorations none, input mode, status.
    const std::uint32_t motif[5] = {2, 0, 0, 0, 0};
    const xcb_atom_t motif_atom = atom(conn, "_MOTIF_WM_HINTS");
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, motif_atom, motif_atom, 32, 5, motif);
  }
  return window;
}

// Reads "--title T --x X --y Y --width W --height H --undecorated 1 --no-pid 1" from argv[i] and
// argv[i + 1];
// true when argv[i] was one of them.
inline bool read_top_level_option(TopLevel& spec, const std::string& key, const char* value) {
  if (key == "--title")
    spec.title = value;
  else if (key == "--x")
    spec.x = std::atoi(value);
  else if (key == "--y")
    spec.y = std::atoi(value);
  else if (key == "--width")
    spec.width = std::atoi(value);
  else if (key == "--height")
    spec.height = std::atoi(value);
  else if (key == "--undecorated")
    spec.undecorated = std::string(value) == "1";
  else if (key == "--no-pid")
    spec.sets_pid = std::string(value) != "1";
  else
    return false;
  return true;
}

// The text that a SelectionNotify delivered into `property` of `window` (empty when the owner
// refused the conversion).
inline std::string selection_text(xcb_connection_t* conn, xcb_window_t window,
                                  const xcb_selection_notify_event_t& e, xcb_atom_t property) {
  std::string text;
  if (e.property == XCB_NONE) return text;
  Reply<xcb_get_property_reply_t> prop(xcb_get_property_reply(
      conn, xcb_get_property(conn, 1, window, property, XCB_ATOM_ANY, 0, 1 << 20), nullptr));
  if (prop)
    text.assign(static_cast<const char*>(xcb_get_property_value(prop.get())),
                static_cast<size_t>(xcb_get_property_value_length(prop.get())));
  return text;
}

// Reports the keys a window receives as "key press|release 0x<keysym>" and, on Control+V, asks
// for the CLIPBOARD text as an application's paste would, reporting it as "paste <hex bytes>".
class KeyAndPasteReporter {
 public:
  KeyAndPasteReporter(xcb_connection_t* conn, xcb_window_t window)
      : conn_(conn),
        window_(window),
        utf8_(atom(conn, "UTF8_STRING")),
        clipboard_(atom(conn, "CLIPBOARD")),
        property_(atom(conn, "QUILLON_PASTE")) {}

  void key(xcb_keysym_t sym, bool press, xcb_timestamp_t time) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", sym);
    say(std::string("key ") + (press ? "press " : "release ") + hex);
    if (sym == 0xffe3 || sym == 0xffe4) control_ = press;
    if (press && control_ && (sym == 'v' || sym == 'V')) {
      xcb_convert_selection(conn_, window_, clipboard_, utf8_, property_, time);
      xcb_flush(conn_);
    }
  }

  void selection(const xcb_selection_notify_event_t& e) {
    say("paste " + hex_of(selection_text(conn_, window_, e, property_)));
  }

 private:
  xcb_connection_t* conn_;
  xcb_window_t window_;
  xcb_atom_t utf8_, clipboard_, property_;
  bool control_ = false;
};

}  // namespace quillon::test
