// InputInjector over the XTest extension: fake pointer, button and key events on the X server.
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <fmt/format.h>
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "platform/input_injector.h"
#include "platform/keysyms.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/xcb_owners.h"

namespace quillon::platform {
namespace {

constexpr std::uint8_t kWheelUp = 4;
constexpr std::uint8_t kWheelDown = 5;
constexpr std::uint8_t kWheelLeft = 6;
constexpr std::uint8_t kWheelRight = 7;

struct KeyStroke {
  xcb_keycode_t keycode = 0;
  bool shift = false;
};

// The core keyboard map: keysyms per keycode, from min_keycode up.
class KeyboardMap {
 public:
  Status load(xcb_connection_t* conn) {
    const xcb_setup_t* setup = xcb_get_setup(conn);
    min_ = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    XcbReply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
        conn, xcb_get_keyboard_mapping(conn, min_, static_cast<std::uint8_t>(count)), nullptr));
    if (!reply) return err("cannot read the keyboard map");
    per_ = reply->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    syms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
    return {};
  }

  // A key giving `sym` in the first group, unshifted if there is one.
  std::optional<KeyStroke> find(xcb_keysym_t sym) const {
    for (int column = 0; column < std::min<int>(per_, 2); ++column) {
      for (size_t i = 0; i + static_cast<size_t>(column) < syms_.size(); i += per_) {
        if (syms_[i + static_cast<size_t>(column)] == sym)
          return KeyStroke{keycode_at(i), column == 1};
      }
    }
    return std::nullopt;
  }

  // Keycodes that give no keysym at all.
  std::vector<xcb_keycode_t> spare_keycodes() const {
    std::vector<xcb_keycode_t> spare;
    for (size_t i = 0; i < syms_.size(); i += per_) {
      bool empty = std::all_of(syms_.begin() + static_cast<std::ptrdiff_t>(i),
                               syms_.begin() + static_cast<std::ptrdiff_t>(i + per_),
                               [](xcb_keysym_t s) { return s == XCB_NO_SYMBOL; });
      if (empty) spare.push_back(keycode_at(i));
    }
    return spare;
  }

  int keysyms_per_keycode() const { return per_; }

  void set(xcb_keycode_t keycode, const std::vector<xcb_keysym_t>& syms) {
    const size_t at = static_cast<size_t>(keycode - min_) * per_;
    if (at + per_ <= syms_.size()) std::copy(syms.begin(), syms.end(), syms_.begin() + at);
  }

 private:
  xcb_keycode_t keycode_at(size_t index) const {
    return static_cast<xcb_keycode_t>(min_ + index / per_);
  }

  xcb_keycode_t min_ = 8;
  std::uint8_t per_ = 1;
  std::vector<xcb_keysym_t> syms_;
};

class XTestInjector final : public InputInjector {
 public:
  explicit XTestInjector(XcbDisplay display) : display_(std::move(display)) {}

  ~XTestInjector() override {
    for (xcb_keycode_t k : pressed_) fake(XCB_KEY_RELEASE, k);
    const std::vector<xcb_keysym_t> none(map_.keysyms_per_keycode(), XCB_NO_SYMBOL);
    for (xcb_keycode_t k : bound_) {
      xcb_change_keyboard_mapping(conn(), 1, k, map_.keysyms_per_keycode(), none.data());
    }
    sync();
  }

  Status init() {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn(), &xcb_test_id);
    if (!ext || !ext->present) return err("the X server has no XTEST extension");
    if (auto s = map_.load(conn()); !s) return s;
    spare_ = map_.spare_keycodes();
    return {};
  }

  Status move_to(std::int32_t x, std::int32_t y) override {
    DisplayRect r = query_primary_display_rect(conn(), display_.screen);
    if (r.right <= r.left || r.bottom <= r.top) return err("the primary display has no size");
    // The pointer cannot leave the display; a position past its edge stops at the edge.
    const std::int64_t px = std::clamp<std::int64_t>(std::int64_t{r.left} + x, r.left, r.right - 1);
    const std::int64_t py = std::clamp<std::int64_t>(std::int64_t{r.top} + y, r.top, r.bottom - 1);
    xcb_test_fake_input(conn(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, display_.screen->root,
                        static_cast<std::int16_t>(px), static_cast<std::int16_t>(py), 0);
    return flush();
  }

  Status button(MouseButton b, bool press) override {
    fake(press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button_number(b));
    return flush();
  }

  Status wheel(std::int32_t vertical_lines, std::int32_t horizontal_lines) override {
    clicks(vertical_lines > 0 ? kWheelUp : kWheelDown, vertical_lines);
    clicks(horizontal_lines > 0 ? kWheelRight : kWheelLeft, horizontal_lines);
    return flush();
  }

  Status key(std::uint32_t keysym, bool press) override {
    auto stroke = stroke_for(keysym);
    if (!stroke) return err(stroke.error());
    press_key(stroke->keycode, press);
    return flush();
  }

  Status press_combination(const std::vector<std::uint32_t>& keysyms) override {
    std::vector<xcb_keycode_t> keys;
    for (std::uint32_t sym : keysyms) {
      auto stroke = stroke_for(sym);
      if (!stroke) return err(stroke.error());
      keys.push_back(stroke->keycode);
    }
    for (xcb_keycode_t k : keys) press_key(k, true);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) press_key(*it, false);
    return flush();
  }

  bool has_key(std::uint32_t keysym) override {
    refresh_map();
    return map_.find(keysym).has_value();
  }

  Status type_text(std::string_view text) override {
    if (text.find('\0') != std::string_view::npos) return err("the text contained a null byte");
    std::vector<std::uint32_t> syms;
    for (char c : text) {
      auto sym = keysym::for_character(c);
      if (static_cast<unsigned char>(c) >= 0x80 || !sym)
        return err(
            fmt::format("no key types the character U+{:04X}", static_cast<unsigned char>(c)));
      syms.push_back(*sym);
    }
    auto shift = stroke_for(keysym::kShiftL);
    if (!shift) return err(shift.error());
    for (std::uint32_t sym : syms) {
      auto stroke = stroke_for(sym);
      if (!stroke) return err(stroke.error());
      if (stroke->shift) fake(XCB_KEY_PRESS, shift->keycode);
      fake(XCB_KEY_PRESS, stroke->keycode);
      fake(XCB_KEY_RELEASE, stroke->keycode);
      if (stroke->shift) fake(XCB_KEY_RELEASE, shift->keycode);
    }
    return flush();
  }

 private:
  xcb_connection_t* conn() const { return display_.conn.get(); }

  // A round trip: every request sent before it has been handled.
  void sync() {
    XcbReply<xcb_get_input_focus_reply_t> r(
        xcb_get_input_focus_reply(conn(), xcb_get_input_focus(conn()), nullptr));
  }

  static std::uint8_t button_number(MouseButton b) {
    switch (b) {
      case MouseButton::kLeft:
        return 1;
      case MouseButton::kMiddle:
        return 2;
      case MouseButton::kRight:
        return 3;
    }
    return 1;
  }

  void fake(std::uint8_t type, std::uint8_t detail) {
    xcb_test_fake_input(conn(), type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }

  void clicks(std::uint8_t button_no, std::int32_t lines) {
    const std::int64_t n =
        std::min<std::int64_t>(lines < 0 ? -std::int64_t{lines} : lines, kMaxWheelClicks);
    for (std::int64_t i = 0; i < n; ++i) {
      fake(XCB_BUTTON_PRESS, button_no);
      fake(XCB_BUTTON_RELEASE, button_no);
    }
  }

  void press_key(xcb_keycode_t k, bool press) {
    fake(press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, k);
    if (press) {
      pressed_.insert(k);
    } else {
      pressed_.erase(k);
    }
  }

  Status flush() {
    if (xcb_flush(conn()) <= 0 || xcb_connection_has_error(conn()))
      return err("the connection to the X display was lost");
    return {};
  }

  // The map changes when the layout is switched; the server tells every client.
  void refresh_map() {
    bool changed = false;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(conn())) {
      if ((ev->response_type & 0x7f) == XCB_MAPPING_NOTIFY) {
        auto* m = reinterpret_cast<xcb_mapping_notify_event_t*>(ev);
        if (m->request == XCB_MAPPING_KEYBOARD) changed = true;
      }
      std::free(ev);
    }
    if (changed && map_.load(conn())) spare_ = map_.spare_keycodes();
  }

  Result<KeyStroke> stroke_for(std::uint32_t keysym) {
    refresh_map();
    if (auto found = map_.find(keysym)) return *found;
    return bind_spare(keysym);
  }

  // Binds a keysym that no key gives to a spare keycode, in both shift levels. The oldest
  // binding is reused when the spares run out; key events already sent were read with the map
  // of their time, since the server handles one connection's requests in order.
  Result<KeyStroke> bind_spare(std::uint32_t keysym) {
    if (spare_.empty() && bound_.empty())
      return err(fmt::format("no key gives the keysym 0x{:x} and no key is free", keysym));
    xcb_keycode_t k;
    if (!spare_.empty()) {
      k = spare_.back();
      spare_.pop_back();
    } else {
      k = bound_.front();
      bound_.pop_front();
    }
    std::vector<xcb_keysym_t> syms(map_.keysyms_per_keycode(), XCB_NO_SYMBOL);
    syms[0] = keysym;
    if (syms.size() > 1) syms[1] = keysym;
    xcb_change_keyboard_mapping(conn(), 1, k, map_.keysyms_per_keycode(), syms.data());
    map_.set(k, syms);
    bound_.push_back(k);
    return KeyStroke{k, false};
  }

  XcbDisplay display_;
  KeyboardMap map_;
  std::set<xcb_keycode_t> pressed_;
  std::vector<xcb_keycode_t> spare_;
  std::deque<xcb_keycode_t> bound_;
};

}  // namespace

Result<std::unique_ptr<InputInjector>> open_input_injector() {
  auto display = connect_x_display();
  if (!display) return err(display.error());
  auto injector = std::make_unique<XTestInjector>(std::move(*display));
  if (auto s = injector->init(); !s) return err(s.error());
  return std::unique_ptr<InputInjector>(std::move(injector));
}

}  // namespace quillon::platform
