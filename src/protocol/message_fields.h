// The one table of JSON fields from which the protocol's reader and writer both work.
//
// Fields<T>::list names every field of a message or record in declaration order, which is the
// order in which it is written and in which the array form lists it. Every JSON key is the C++
// member name, but for the ICE candidate record's, which keep the WebRTC standard's names. A type
// without fields (the unit messages) needs no entry. Compile-time data only.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "protocol/messages.h"
#include "protocol/records.h"

namespace quillon::protocol {

template <class S, class M>
struct Field {
  using Struct = S;
  using Member = M;
  std::string_view name;
  std::string_view json_key;  // "name": as written, quotes and colon included
  M S::*member;
  // A required field that may still be left out when read (then its default value); only
  // `is_external` of `auth` is of this kind. std::optional fields are absent-as-none anyway.
  bool may_be_absent = false;
};

// Unit variants: an empty list; a struct with members must have its own entry.
template <class T>
struct Fields {
  static_assert(std::is_empty_v<T>, "every message or record with members needs a Fields entry");
  static constexpr std::tuple<> list{};
};

template <class T>
inline constexpr std::size_t kFieldCount =
    std::tuple_size_v<std::remove_cv_t<decltype(Fields<T>::list)>>;

// Records and messages with members have an entry with a non-empty list.
template <class T>
concept Reflected = !std::is_empty_v<T> && kFieldCount<T> != 0;

#define QUILLON_FIELD(S, m)                       \
  ::quillon::protocol::Field<S, decltype(S::m)> { \
#m, "\"" #m "\":", &S::m                      \
  }
#define QUILLON_FIELD_AS(S, m, key)               \
  ::quillon::protocol::Field<S, decltype(S::m)> { \
    key, "\"" key "\":", &S::m                    \
  }
#define QUILLON_FIELDS_1(S, a) QUILLON_FIELD(S, a)
#define QUILLON_FIELDS_2(S, a, ...) QUILLON_FIELD(S, a), QUILLON_FIELDS_1(S, __VA_ARGS__)
#define QUILLON_FIELDS_3(S, a, ...) QUILLON_FIELD(S, a), QUILLON_FIELDS_2(S, __VA_ARGS__)
#define QUILLON_FIELDS_4(S, a, ...) QUILLON_FIELD(S, a), QUILLON_FIELDS_3(S, __VA_ARGS__)
#define QUILLON_FIELDS_5(S, a, ...) QUILLON_FIELD(S, a), QUILLON_FIELDS_4(S, __VA_ARGS__)
#define QUILLON_FIELDS_6(S, a, ...) QUILLON_FIELD(S, a), QUILLON_FIELDS_5(S, __VA_ARGS__)
#define QUILLON_PICK_FIELDS(_1, _2, _3, _4, _5, _6, name, ...) name
#define QUILLON_REFLECT(S, ...)                                                              \
  template <>                                                                                \
  struct Fields<S> {                                                                         \
    static constexpr std::tuple list{QUILLON_PICK_FIELDS(                                    \
        __VA_ARGS__, QUILLON_FIELDS_6, QUILLON_FIELDS_5, QUILLON_FIELDS_4, QUILLON_FIELDS_3, \
        QUILLON_FIELDS_2, QUILLON_FIELDS_1, )(S, __VA_ARGS__)};                              \
  }

// Records.
QUILLON_REFLECT(Command, id, name, command, icon);
QUILLON_REFLECT(FileEntry, name, path, is_directory, size);
QUILLON_REFLECT(ScreenInfo, width, height);
QUILLON_REFLECT(AppWindowInfo, app_name, window_title, x, y, width, height);
QUILLON_REFLECT(RunningApp, name, bundle_id, is_active, is_cli);
QUILLON_REFLECT(BrowserTab, index, title, url);
QUILLON_REFLECT(TerminalTab, window_index, tab_index, title, is_busy);
QUILLON_REFLECT(WindowListItem, index, title, is_minimized);
QUILLON_REFLECT(MessagesChat, id, name, service);
QUILLON_REFLECT(ConnectionRequest, request_id, device_name, ip_address);
QUILLON_REFLECT(ConnectionInfo, ip, port, qr_code, auth_token);
QUILLON_REFLECT(ConnectionStatus, connected, device);
QUILLON_REFLECT(TunnelInfo, url, qr_code);
QUILLON_REFLECT(CloudflaredStatus, installed, is_system, is_local, path);
template <>
struct Fields<IceCandidateInit> {
  static constexpr std::tuple list{
      QUILLON_FIELD(IceCandidateInit, candidate),
      QUILLON_FIELD_AS(IceCandidateInit, sdp_mid, "sdpMid"),
      QUILLON_FIELD_AS(IceCandidateInit, sdp_mline_index, "sdpMLineIndex"),
      QUILLON_FIELD_AS(IceCandidateInit, username_fragment, "usernameFragment")};
};

// Input events (the tag "action" stands beside these fields).
QUILLON_REFLECT(input::MouseMove, x, y);
QUILLON_REFLECT(input::MouseClick, x, y, button);
QUILLON_REFLECT(input::MouseDown, x, y, button);
QUILLON_REFLECT(input::MouseUp, x, y, button);
QUILLON_REFLECT(input::MouseScroll, delta_x, delta_y);
QUILLON_REFLECT(input::KeyPress, key);
QUILLON_REFLECT(input::KeyType, text);

// Messages with fields, in position order (the unit messages and `input` have no entry).
template <>
struct Fields<msg::Auth> {
  static constexpr std::tuple list{
      QUILLON_FIELD(msg::Auth, token), QUILLON_FIELD(msg::Auth, device_name),
      Field<msg::Auth, bool>{"is_external", "\"is_external\":", &msg::Auth::is_external,
                             /*may_be_absent=*/true}};
};
QUILLON_REFLECT(msg::AuthResponse, success, screen_info);
QUILLON_REFLECT(msg::CommandList, commands);
QUILLON_REFLECT(msg::Execute, command_id);
QUILLON_REFLECT(msg::ExecuteResult, command_id, output, success);
QUILLON_REFLECT(msg::AddCommand, name, command);
QUILLON_REFLECT(msg::SetCaptureRegion, x, y, width, height);
QUILLON_REFLECT(msg::SetViewport, viewport_x, viewport_y, viewport_width, viewport_height,
                quality_mode);
QUILLON_REFLECT(msg::Scroll, direction, amount);
QUILLON_REFLECT(msg::SetEncodingMode, mode);
QUILLON_REFLECT(msg::EncodingModeResponse, mode);
QUILLON_REFLECT(msg::MousePosition, x, y);
QUILLON_REFLECT(msg::RunningApps, apps);
QUILLON_REFLECT(msg::FocusApp, app_name);
QUILLON_REFLECT(msg::FocusResult, success);
QUILLON_REFLECT(msg::SpotlightSearch, query);
QUILLON_REFLECT(msg::ListDirectory, path);
QUILLON_REFLECT(msg::DirectoryContents, path, entries);
QUILLON_REFLECT(msg::OpenFile, path);
QUILLON_REFLECT(msg::GetBrowserTabs, app_name);
QUILLON_REFLECT(msg::BrowserTabs, tabs);
QUILLON_REFLECT(msg::ActivateTab, app_name, tab_index);
QUILLON_REFLECT(msg::ActivateTabResult, success);
QUILLON_REFLECT(msg::ShellExecute, command);
QUILLON_REFLECT(msg::ShellExecuteResult, output, success);
QUILLON_REFLECT(msg::TypeText, text);
QUILLON_REFLECT(msg::TypeTextAndEnter, text);
QUILLON_REFLECT(msg::PressKey, key);
QUILLON_REFLECT(msg::GetTerminalTabs, app_name);
QUILLON_REFLECT(msg::TerminalTabs, tabs);
QUILLON_REFLECT(msg::ActivateTerminalTab, app_name, window_index, tab_index);
QUILLON_REFLECT(msg::GetAppWindows, app_name);
QUILLON_REFLECT(msg::AppWindows, app_name, windows);
QUILLON_REFLECT(msg::MessagesChats, chats);
QUILLON_REFLECT(msg::OpenMessagesChat, chat_id);
QUILLON_REFLECT(msg::FocusAppWindow, app_name, window_index);
QUILLON_REFLECT(msg::QuitApp, app_name);
QUILLON_REFLECT(msg::WindowInfo, info);
QUILLON_REFLECT(msg::FocusAndGetWindow, app_name);
QUILLON_REFLECT(msg::ResizeWindow, width, height);
QUILLON_REFLECT(msg::WebRTCOffer, sdp);
QUILLON_REFLECT(msg::WebRTCAnswer, sdp);
QUILLON_REFLECT(msg::WebRTCIceCandidate, candidate);
QUILLON_REFLECT(msg::PtyInput, input);
QUILLON_REFLECT(msg::PtyOutput, output);
QUILLON_REFLECT(msg::PtyHistory, history);
QUILLON_REFLECT(msg::GetTerminalContent, app_name);
QUILLON_REFLECT(msg::TerminalContent, content, app_name);

#undef QUILLON_REFLECT
#undef QUILLON_PICK_FIELDS
#undef QUILLON_FIELDS_6
#undef QUILLON_FIELDS_5
#undef QUILLON_FIELDS_4
#undef QUILLON_FIELDS_3
#undef QUILLON_FIELDS_2
#undef QUILLON_FIELDS_1
#undef QUILLON_FIELD_AS
#undef QUILLON_FIELD

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
template <class T>
inline constexpr bool kIsVector = false;
template <class T>
inline constexpr bool kIsVector<std::vector<T>> = true;

// Calls fn(field) for each field of T in declaration order.
template <class T, class Fn>
constexpr void for_each_field(Fn&& fn) {
  std::apply([&](const auto&... field) { (fn(field), ...); }, Fields<T>::list);
}

}  // namespace quillon::protocol
