// The records carried inside phone messages, the InputEvent of the `input` message, the ICE
// candidate text, and the records that the desktop page is shown. Plain values, fields in
// declaration order (the order in which they are written).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillon {

struct Command {
  std::string id;
  std::string name;
  std::string command;
  std::optional<std::string> icon;
  bool operator==(const Command&) const = default;
};

struct FileEntry {
  std::string name;
  std::string path;
  bool is_directory = false;
  std::optional<std::uint64_t> size;
  bool operator==(const FileEntry&) const = default;
};

struct ScreenInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ScreenInfo&) const = default;
};

struct AppWindowInfo {
  std::string app_name;
  std::string window_title;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const AppWindowInfo&) const = default;
};

struct RunningApp {
  std::string name;
  std::optional<std::string> bundle_id;
  bool is_active = false;
  bool is_cli = false;
  bool operator==(const RunningApp&) const = default;
};

struct BrowserTab {
  std::uint64_t index = 0;
  std::string title;
  std::string url;
  bool operator==(const BrowserTab&) const = default;
};

struct TerminalTab {
  std::uint64_t window_index = 0;
  std::uint64_t tab_index = 0;
  std::string title;
  bool is_busy = false;
  bool operator==(const TerminalTab&) const = default;
};

struct WindowListItem {
  std::uint64_t index = 0;
  std::string title;
  bool is_minimized = false;
  bool operator==(const WindowListItem&) const = default;
};

struct MessagesChat {
  std::string id;
  std::string name;
  std::string service;
  bool operator==(const MessagesChat&) const = default;
};

// The text of webrtc_ice_candidate in both directions: the WebRTC standard's candidate-init
// record, with its camelCase names as its JSON keys.
struct IceCandidateInit {
  std::string candidate;
  std::optional<std::string> sdp_mid;
  std::optional<std::uint16_t> sdp_mline_index;
  std::optional<std::string> username_fragment;
  bool operator==(const IceCandidateInit&) const = default;
};

// The desktop page's records: a phone that asks to be let in, the local connection's details,
// whether a phone is connected, the tunnel's address, and where the tunnel client is.
struct ConnectionRequest {
  std::string request_id;
  std::string device_name;
  std::string ip_address;
  bool operator==(const ConnectionRequest&) const = default;
};

struct ConnectionInfo {
  std::string ip;
  std::uint16_t port = 0;
  std::string qr_code;
  std::string auth_token;
  bool operator==(const ConnectionInfo&) const = default;
};

struct ConnectionStatus {
  bool connected = false;
  std::optional<std::string> device;
  bool operator==(const ConnectionStatus&) const = default;
};

struct TunnelInfo {
  std::string url;
  std::string qr_code;
  bool operator==(const TunnelInfo&) const = default;
};

struct CloudflaredStatus {
  bool installed = false;
  bool is_system = false;
  bool is_local = false;
  std::optional<std::string> path;
  bool operator==(const CloudflaredStatus&) const = default;
};

// One mouse or keyboard action of the phone; the variant order is the "action" position 0 to 6.
namespace input {
struct MouseMove {
  static constexpr std::string_view kTag = "mouse_move";
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const MouseMove&) const = default;
};
struct MouseClick {
  static constexpr std::string_view kTag = "mouse_click";
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::string button;
  bool operator==(const MouseClick&) const = default;
};
struct MouseDown {
  static constexpr std::string_view kTag = "mouse_down";
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::string button;
  bool operator==(const MouseDown&) const = default;
};
struct MouseUp {
  static constexpr std::string_view kTag = "mouse_up";
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::string button;
  bool operator==(const MouseUp&) const = default;
};
struct MouseScroll {
  static constexpr std::string_view kTag = "mouse_scroll";
  std::int32_t delta_x = 0;
  std::int32_t delta_y = 0;
  bool operator==(const MouseScroll&) const = default;
};
struct KeyPress {
  static constexpr std::string_view kTag = "key_press";
  std::string key;
  bool operator==(const KeyPress&) const = default;
};
struct KeyType {
  static constexpr std::string_view kTag = "key_type";
  std::string text;
  bool operator==(const KeyType&) const = default;
};
}  // namespace input

using InputEvent =
    std::variant<input::MouseMove, input::MouseClick, input::MouseDown, input::MouseUp,
                 input::MouseScroll, input::KeyPress, input::KeyType>;

}  // namespace quillon
