#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include <memory>
#include <string>
#include <utility>

#include "base/utf8.h"
#include "platform/desktop_windows.h"
#include "platform/linux/xcb_owners.h"

namespace quillon::platform {
namespace {

constexpr size_t kMaxTitleChars = 255;
// Source indication "pager": a request on the user's behalf, which window managers honour
// without focus-stealing checks.
constexpr auto kSource = XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER;
constexpr std::uint32_t kIconicState = 3;

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  for (char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

std::string cut_to_chars(std::string text, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == max_chars) {
      text.resize(i);
      break;
    }
  }
  return text;
}

class EwmhWindows final : public DesktopWindows {
 public:
  explicit EwmhWindows(XcbDisplay display) : display_(std::move(display)) {}
  ~EwmhWindows() override {
    if (atoms_ready_) xcb_ewmh_connection_wipe(&ewmh_);
  }
  EwmhWindows(const EwmhWindows&) = delete;
  EwmhWindows& operator=(const EwmhWindows&) = delete;

  Status init() {
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(conn(), &ewmh_);
    if (!cookies || !xcb_ewmh_init_atoms_replies(&ewmh_, cookies, nullptr))
      return err("cannot read the window manager's atoms from the X display");
    atoms_ready_ = true;
    auto reply = XcbReply<xcb_intern_atom_reply_t>(
        xcb_intern_atom_reply(conn(), xcb_intern_atom(conn(), 0, 8, "WM_STATE"), nullptr));
    if (reply) wm_state_ = reply->atom;
    client_ids_ready_ = client_ids_supported();
    return {};
  }

  std::optional<WindowId> active_window() override {
    xcb_window_t window = XCB_NONE;
    if (!xcb_ewmh_get_active_window_reply(&ewmh_, xcb_ewmh_get_active_window(&ewmh_, screen()),
                                          &window, nullptr) ||
        window == XCB_NONE)
      return std::nullopt;
    return window;
  }

  std::vector<WindowId> client_windows() override {
    xcb_ewmh_get_windows_reply_t list;
    if (!xcb_ewmh_get_client_list_reply(&ewmh_, xcb_ewmh_get_client_list(&ewmh_, screen()), &list,
                                        nullptr))
      return {};
    std::vector<WindowId> windows(list.windows, list.windows + list.windows_len);
    xcb_ewmh_get_windows_reply_wipe(&list);
    return windows;
  }

  std::string title(WindowId window) override {
    xcb_ewmh_get_utf8_strings_reply_t name;
    if (xcb_ewmh_get_wm_name_reply(&ewmh_, xcb_ewmh_get_wm_name(&ewmh_, window), &name, nullptr)) {
      std::string text(name.strings, name.strings_len);
      xcb_ewmh_get_utf8_strings_reply_wipe(&name);
      if (!text.empty()) return cut_to_chars(repair_utf8(text), kMaxTitleChars);
    }
    xcb_icccm_get_text_property_reply_t prop;
    if (!xcb_icccm_get_wm_name_reply(conn(), xcb_icccm_get_wm_name(conn(), window), &prop, nullptr))
      return {};
    std::string_view bytes(prop.name, prop.name_len);
    std::string text =
        prop.encoding == XCB_ATOM_STRING ? latin1_to_utf8(bytes) : repair_utf8(bytes);
    xcb_icccm_get_text_property_reply_wipe(&prop);
    return cut_to_chars(std::move(text), kMaxTitleChars);
  }

  std::optional<std::int32_t> process_id(WindowId window) override {
    if (auto pid = owner_pid(window)) return pid;
    std::uint32_t pid = 0;
    if (!xcb_ewmh_get_wm_pid_reply(&ewmh_, xcb_ewmh_get_wm_pid(&ewmh_, window), &pid, nullptr) ||
        pid == 0)
      return std::nullopt;
    return static_cast<std::int32_t>(pid);
  }

  FrameRect frame_rect(WindowId window) override {
    auto geometry = XcbReply<xcb_get_geometry_reply_t>(
        xcb_get_geometry_reply(conn(), xcb_get_geometry(conn(), window), nullptr));
    auto origin = XcbReply<xcb_translate_coordinates_reply_t>(xcb_translate_coordinates_reply(
        conn(), xcb_translate_coordinates(conn(), window, root(), 0, 0), nullptr));
    if (!geometry || !origin) return {};
    xcb_ewmh_get_extents_reply_t extents{};
    if (!xcb_ewmh_get_frame_extents_reply(&ewmh_, xcb_ewmh_get_frame_extents(&ewmh_, window),
                                          &extents, nullptr))
      extents = {};
    auto left = static_cast<std::int32_t>(extents.left);
    auto top = static_cast<std::int32_t>(extents.top);
    return FrameRect{origin->dst_x - left, origin->dst_y - top,
                     geometry->width + left + static_cast<std::int32_t>(extents.right),
                     geometry->height + top + static_cast<std::int32_t>(extents.bottom)};
  }

  Status activate(WindowId window) override {
    // A minimised window is mapped again first, as ICCCM asks for de-iconifying.
    if (is_iconic(window)) xcb_map_window(conn(), window);
    xcb_ewmh_request_change_active_window(&ewmh_, screen(), window, kSource, XCB_CURRENT_TIME,
                                          XCB_NONE);
    return sync();
  }

  Status maximize(WindowId window) override {
    xcb_ewmh_request_change_wm_state(&ewmh_, screen(), window, XCB_EWMH_WM_STATE_ADD,
                                     ewmh_._NET_WM_STATE_MAXIMIZED_VERT,
                                     ewmh_._NET_WM_STATE_MAXIMIZED_HORZ, kSource);
    return sync();
  }

  Status move_resize(WindowId window, std::int32_t x, std::int32_t y, std::int32_t width,
                     std::int32_t height) override {
    auto flags = static_cast<xcb_ewmh_moveresize_window_opt_flags_t>(
        XCB_EWMH_MOVERESIZE_WINDOW_X | XCB_EWMH_MOVERESIZE_WINDOW_Y |
        XCB_EWMH_MOVERESIZE_WINDOW_WIDTH | XCB_EWMH_MOVERESIZE_WINDOW_HEIGHT);
    // A maximised window keeps its maximised size until it leaves that state.
    xcb_ewmh_request_change_wm_state(&ewmh_, screen(), window, XCB_EWMH_WM_STATE_REMOVE,
                                     ewmh_._NET_WM_STATE_MAXIMIZED_VERT,
                                     ewmh_._NET_WM_STATE_MAXIMIZED_HORZ, kSource);
    // The protocol carries 32-bit words: negative values go as their two's complement.
    xcb_ewmh_request_moveresize_window(
        &ewmh_, screen(), window, XCB_GRAVITY_NORTH_WEST, kSource, flags,
        static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
        static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    return sync();
  }

 private:
  xcb_connection_t* conn() const { return display_.conn.get(); }
  int screen() const { return display_.screen_number; }
  xcb_window_t root() const { return display_.screen->root; }

  // Client ids came with X-Resource 1.2.
  bool client_ids_supported() {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn(), &xcb_res_id);
    if (!ext || !ext->present) return false;
    auto version = XcbReply<xcb_res_query_version_reply_t>(
        xcb_res_query_version_reply(conn(), xcb_res_query_version(conn(), 1, 2), nullptr));
    return version && (version->server_major > 1 ||
                       (version->server_major == 1 && version->server_minor >= 2));
  }

  // The process of the X client that created the window, as the server knows it from the
  // client's local socket; many clients never set _NET_WM_PID. None for remote clients.
  std::optional<std::int32_t> owner_pid(WindowId window) {
    if (!client_ids_ready_) return std::nullopt;
    const xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto reply = XcbReply<xcb_res_query_client_ids_reply_t>(xcb_res_query_client_ids_reply(
        conn(), xcb_res_query_client_ids(conn(), 1, &spec), nullptr));
    if (!reply) return std::nullopt;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0;
         xcb_res_client_id_value_next(&it)) {
      if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0 ||
          xcb_res_client_id_value_value_length(it.data) < 1)
        continue;
      std::uint32_t pid = *xcb_res_client_id_value_value(it.data);
      if (pid != 0) return static_cast<std::int32_t>(pid);
    }
    return std::nullopt;
  }

  bool is_iconic(WindowId window) {
    if (wm_state_ == XCB_NONE) return false;
    auto reply = XcbReply<xcb_get_property_reply_t>(xcb_get_property_reply(
        conn(), xcb_get_property(conn(), 0, window, wm_state_, wm_state_, 0, 2), nullptr));
    if (!reply || xcb_get_property_value_length(reply.get()) < 4) return false;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get())) == kIconicState;
  }

  // A round trip, so the requests have reached the server before the connection closes.
  Status sync() {
    auto reply = XcbReply<xcb_get_input_focus_reply_t>(
        xcb_get_input_focus_reply(conn(), xcb_get_input_focus(conn()), nullptr));
    if (!reply || xcb_connection_has_error(conn())) return err("the X display connection failed");
    return {};
  }

  XcbDisplay display_;
  xcb_ewmh_connection_t ewmh_{};
  xcb_atom_t wm_state_ = XCB_NONE;
  bool atoms_ready_ = false;
  bool client_ids_ready_ = false;
};

}  // namespace

Result<std::unique_ptr<DesktopWindows>> open_desktop_windows() {
  auto display = connect_x_display();
  if (!display) return Error{display.error()};
  auto windows = std::make_unique<EwmhWindows>(std::move(*display));
  if (auto ok = windows->init(); !ok) return Error{ok.error()};
  return std::unique_ptr<DesktopWindows>(std::move(windows));
}

}  // namespace quillon::platform
