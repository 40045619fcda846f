// An X client for tests that records the pointer, button and key events it receives.
//
// It maps a full-screen override-redirect window on the test's display, takes the keyboard
// focus and records every event on a thread of its own as a line of text:
//   "motion X,Y", "press B X,Y", "release B X,Y", "key+ NAME", "key- NAME"
// where NAME is the key's unshifted keysym (a printable ASCII character as itself, else its
// X name such as Return or Control_L). Each key press also appends, to typed(), the character
// the key gives with the Shift state of the event. It takes the focus back from any client
// that takes it. Test-only.
#pragma once

#include <pthread.h>
#include <sys/socket.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/eventually.h"

namespace quillon::test {

class XEventRecorder {
 public:
  XEventRecorder() {
    conn_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn_)) std::abort();
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    window_ = xcb_generate_id(conn_);
    const std::uint32_t values[] = {1, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                           XCB_EVENT_MASK_POINTER_MOTION |
                                           XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                           XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_FOCUS_CHANGE};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0,
                      screen->width_in_pixels, screen->height_in_pixels, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(conn_, window_);
    xcb_flush(conn_);
    // Wait until it is on screen before taking the focus: focus on an unmapped window fails.
    while (xcb_generic_event_t* ev = xcb_wait_for_event(conn_)) {
      const bool exposed = (ev->response_type & 0x7f) == XCB_EXPOSE;
      std::free(ev);
      if (exposed) break;
    }
    xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    load_map();
    auto* focus = xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr);
    if (!focus || focus->focus != window_) std::abort();
    std::free(focus);
    thread_ = std::thread([this] { run(); });
  }

  ~XEventRecorder() {
    xcb_destroy_window(conn_, window_);
    // The window is gone before the next recorder maps its own, and a window manager has taken
    // the focus that fell back to the root: had the next recorder taken it first, the manager
    // would take it away again and keys sent meanwhile would go astray.
    if (window_manager_runs()) {
      (void)test::eventually(
          [&] {
            auto* focus = xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr);
            const xcb_window_t at = focus ? focus->focus : XCB_NONE;
            std::free(focus);
            return at != XCB_NONE && at != XCB_INPUT_FOCUS_POINTER_ROOT && at != window_;
          },
          std::chrono::seconds(2));
    }
    // Ending the connection wakes the thread out of xcb_wait_for_event.
    ::shutdown(xcb_get_file_descriptor(conn_), SHUT_RDWR);
    thread_.join();
    xcb_disconnect(conn_);
  }

  // Waits until a line equal to `last` is recorded, then returns and forgets every line up to
  // and including it. Empty when it does not come within the timeout.
  std::vector<std::string> take_until(
      const std::string& last, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    std::vector<std::string> out;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t i = 0;
    for (;;) {
      for (; i < lines_.size(); ++i) {
        if (lines_[i] == last) {
          out.assign(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
          lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
          return out;
        }
      }
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && i == lines_.size())
        return {};
    }
  }

  // Waits until at least one line is recorded, then returns and forgets every line recorded
  // so far. Empty when none comes within the timeout.
  std::vector<std::string> take_all(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [this] { return !lines_.empty(); });
    return std::exchange(lines_, {});
  }

  std::string typed() {
    std::lock_guard lock(mu_);
    return std::exchange(typed_, {});
  }

 private:
  bool window_manager_runs() {
    const char kName[] = "_NET_SUPPORTING_WM_CHECK";
    auto* atom =
        xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 1, sizeof kName - 1, kName), nullptr);
    if (!atom) return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    auto* prop =
        atom->atom == XCB_NONE
            ? nullptr
            : xcb_get_property_reply(
                  conn_, xcb_get_property(conn_, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1),
                  nullptr);
    const bool runs = prop && xcb_get_property_value_length(prop) > 0;
    std::free(prop);
    std::free(atom);
    return runs;
  }

  void load_map() {
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    auto* reply = xcb_get_keyboard_mapping_reply(
        conn_,
        xcb_get_keyboard_mapping(
            conn_, setup->min_keycode,
            static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
        nullptr);
    if (!reply) return;
    min_keycode_ = setup->min_keycode;
    per_ = reply->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    map_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
    std::free(reply);
  }

  xcb_keysym_t keysym(xcb_keycode_t code, int column) const {
    size_t i = static_cast<size_t>(code - min_keycode_) * per_ + static_cast<size_t>(column);
    return i < map_.size() ? map_[i] : 0;
  }

  static std::string name(xcb_keysym_t sym) {
    static const std::map<xcb_keysym_t, std::string> names = {
        {0xff08, "BackSpace"}, {0xff09, "Tab"},       {0xff0d, "Return"},    {0xff1b, "Escape"},
        {0xff50, "Home"},      {0xff51, "Left"},      {0xff52, "Up"},        {0xff53, "Right"},
        {0xff54, "Down"},      {0xff55, "Page_Up"},   {0xff56, "Page_Down"}, {0xff57, "End"},
        {0xffe1, "Shift_L"},   {0xffe3, "Control_L"}, {0xffe9, "Alt_L"},     {0xffeb, "Super_L"},
        {0xffff, "Delete"},    {0x20, "space"},       {0xffbe, "F1"},        {0xffc9, "F12"},
        {0xff9d, "KP_Begin"}};
    if (auto it = names.find(sym); it != names.end()) return it->second;
    if (sym > 0x20 && sym < 0x7f) return std::string(1, static_cast<char>(sym));
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", sym);
    return buf;
  }

  void record(std::string line) {
    {
      std::lock_guard lock(mu_);
      lines_.push_back(std::move(line));
    }
    cv_.notify_all();
  }

  void run() {
    // The window's end can make it take the focus back just as the destructor shuts the
    // connection: that write must fail with EPIPE (ending the loop), not kill the test.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (xcb_generic_event_t* ev = xcb_wait_for_event(conn_)) {
      switch (ev->response_type & 0x7f) {
        case XCB_MOTION_NOTIFY: {
          auto* m = reinterpret_cast<xcb_motion_notify_event_t*>(ev);
          record("motion " + std::to_string(m->root_x) + "," + std::to_string(m->root_y));
          break;
        }
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE: {
          auto* b = reinterpret_cast<xcb_button_press_event_t*>(ev);
          record(
              std::string((ev->response_type & 0x7f) == XCB_BUTTON_PRESS ? "press " : "release ") +
              std::to_string(b->detail) + " " + std::to_string(b->root_x) + "," +
              std::to_string(b->root_y));
          break;
        }
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE: {
          auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
          const bool press = (ev->response_type & 0x7f) == XCB_KEY_PRESS;
          if (press) {
            xcb_keysym_t sym = keysym(k->detail, (k->state & XCB_MOD_MASK_SHIFT) ? 1 : 0);
            if (sym == 0) sym = keysym(k->detail, 0);
            std::lock_guard lock(mu_);
            if (sym >= 0x20 && sym < 0x7f) typed_.push_back(static_cast<char>(sym));
          }
          record(std::string(press ? "key+ " : "key- ") + name(keysym(k->detail, 0)));
          break;
        }
        case XCB_FOCUS_OUT:
          // A window manager gives the focus to its own window when another window goes;
          // the recorder takes it back, since it stands for the window the user works in.
          if (reinterpret_cast<xcb_focus_out_event_t*>(ev)->mode == XCB_NOTIFY_MODE_NORMAL) {
            xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
            xcb_flush(conn_);
          }
          break;
        case XCB_MAPPING_NOTIFY:
          load_map();
          break;
        default:
          break;
      }
      std::free(ev);
    }
  }

  xcb_connection_t* conn_ = nullptr;
  xcb_window_t window_ = 0;
  std::thread thread_;
  xcb_keycode_t min_keycode_ = 8;
  std::uint8_t per_ = 1;
  std::vector<xcb_keysym_t> map_;  // recorder thread only, after construction
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::string typed_;
};

}  // namespace quillon::test
