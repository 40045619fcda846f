// The phone protocol's messages: WsMessage and its 61 variants in position order.
//
// Plain values; every variant carries its JSON tag as kTag and who sends it as kDirection.
// Reading and writing live in protocol.h. The variant order is the protocol's position order and
// must not change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/records.h"

namespace quillon {

// Who sends a kind. A phone's copy of a kind that only the program sends is ignored; the program
// never writes mouse_position, which is still one of its kinds.
enum class Direction { kFromPhone, kToPhone, kBoth };

namespace msg {

// #0 "auth"
struct Auth {
  // Variant index 0. The tag is matched against "type", or against the array form's first element,
  // by ws_message_tag_from_str, and written after "type" by write_message.
  static constexpr std::string_view kTag = "auth";
  static constexpr Direction kDirection = Direction::kFromPhone;
  // First in Fields<msg::Auth>, so it comes first after the tag in the array form: ["auth", token,
  // device_name, is_external]. Its value is escaped by write_json_string.
  std::string token{};
  std::string device_name{};
  // This is the only field the table marks may_be_absent. As a plain bool it is still always
  // written, as true or false.
  bool is_external{};  // may be absent when read: false
  // Compares member by member. Through std::variant's operator==, two WsMessages are equal only
  // when they hold the same alternative with equal members.
  bool operator==(const Auth&) const = default;
};

// #1 "auth_response"
struct AuthResponse {
  static constexpr std::string_view kTag = "auth_response";
  static constexpr Direction kDirection = Direction::kToPhone;
  bool success{};
  // Written by write_screen_info_field as a width/height object, or as null when empty:
  // {"type":"auth_response","success":false,"screen_info":null}.
  std::optional<ScreenInfo> screen_info{};
  bool operator==(const AuthResponse&) const = default;
};

// #2 "command_list"
struct CommandList {
  static constexpr std::string_view kTag = "command_list";
  static constexpr Direction kDirection = Direction::kToPhone;
  // Written under "commands" as an array of objects with id, name, command and icon in that order.
  // An empty list gives "commands":[].
  std::vector<Command> commands{};
  bool operator==(const CommandList&) const = default;
};

// #3 "execute"
struct Execute {
  static constexpr std::string_view kTag = "execute";
  static constexpr Direction kDirection = Direction::kFromPhone;
  std::string command_id{};
  bool operator==(const Execute&) const = default;
};

// #4 "execute_result"
struct ExecuteResult {
  static constexpr std::string_view kTag = "execute_result";
  static constexpr Direction kDirection = Direction::kToPhone;
  // The table's order is command_id, output, success, giving
  // {"type":"execute_result","command_id":"a","output":"","success":true}.
  std::string command_id{};
  std::string output{};
  bool success{};
  bool operator==(const ExecuteResult&) const = default;
};

// #5 "add_command"
struct AddCommand {
  static constexpr std::string_view kTag = "add_command";
  static constexpr Direction kDirection = Direction::kFromPhone;
  std::string name{};
  std::string command{};
  bool operator==(const AddCommand&) const = default;
};

// #6 "start_screen_share"
struct StartScreenShare {
  // A unit kind: it has no members and no Fields entry, so write_message emits only
  // {"type":"start_screen_share"}.
  static constexpr std::string_view kTag = "start_screen_share";
  static constexpr Direction kDirection = Direction::kFromPhone;
  bool operator==(const StartScreenShare&) const = default;
};

// #7 "stop_screen_share"
struct StopScreenShare {
  static constexpr std::string_view kTag = "stop_screen_share";
  static constexpr Direction kDirection = Direction::kFromPhone;
  bool operator==(const StopScreenShare&) const = default;
};

// #8 "set_capture_region"
struct SetCaptureRegion {
  static constexpr std::string_view kTag = "set_capture_region";
  static constexpr Direction kDirection = Direction::kFromPhone;
  // The four int32 members are the array form's elements after the tag, in this order. So
  // ["set_capture_region",0,0,800,600] gives x 0, y 0, width 800 and height 600.
  std::int32_t x{};
  std::int32_t y{};
  std::int32_t width{};
  std::int32_t height{};
  bool operator==(const SetCaptureRegion&) const = default;
};

// #9 "reset_capture_region"
struct ResetCaptureRegion {
  static constexpr std::string_view kTag = "reset_capture_region";
  static constexpr Direction kDirection = Direction::kFromPhone;
  bool operator==(const ResetCaptureRegion&) const = default;
};

// #10 "set_viewport"
struct SetViewport {
  static constexpr std::string_view kTag = "set_viewport";
  static constexpr Direction kDirection = Direction::kFromPhone;
  // QUILLON_REFLECT expands at most six names through QUILLON_PICK_FIELDS. This kind's five fields
  // fit, but a seventh member on any reflected type would need another QUILLON_FIELDS_ step.
  std::int32_t viewport_x{};
  std::int32_t viewport_y{};
  std::int32_t viewport_width{};
  std::int32_t viewport_height{};
  std::string quality_mode{};
  bool operator==(const SetViewport&) const = default;
};

// #11 "scroll"
struct Scroll {
  static constexpr std::string_view kTag = "scroll";
  static constexpr Direction kDirection = Direction::kFromPhone;
  std::string direction{};
  std::int32_t amount{};
  bool operator==(const Scroll&) const = default;
};

// #12 "set_encoding_mode"
struct SetEncodingMode {
  static constexpr std::string_view kTag = "set_encoding_mode";
  static constexpr Direction kDirection = Direction::kFromPhone;
  std::string mode{};
  bool operator==(const SetEncodingMode&) const = default;
};

// #13 "encoding_mode"
struct EncodingModeResponse {
  // The tag "encoding_mode" differs from the struct name. Lookup and writing go by kTag only, so
  // the struct may be renamed but the tag must stay.
  static constexpr std::string_view kTag = "encoding_mode";
  static constexpr Direction kDirection = Direction::kToPhone;
  std::string mode{};
  bool operator==(const EncodingModeResponse&) const = default;
};

// #14 "mouse_position"
struct MousePosition {
  static constexpr std::string_view kTag = "mouse_position";
  static constexpr Direction kDirection = Direction::kToPhone;
  std::int32_t x{};
  std::int32_t y{};
  bool operator==(const MousePosition&) const = default;
};

// #15 "input": one InputEvent written flat beside "type".
struct Input {
  // Position 15. read_message sends this kind to deserialize_input_event, and serialize_ws_message
  // sends it to serialize_input_message, because its event is written flat rather than under a
  // key.
  static constexpr std::string_view kTag = "input";
  static constexpr Direction kDirection = Direction::kFromPhone;
  // It has no Fields entry. When read_message emplaces the alternative, it starts as a
  // default-constructed InputEvent, a std::variant holding its first alternative.
  InputEvent event;
  bool operator==(const Input&) const = default;
};

// #16 "get_running_apps"
struct GetRunningApps {
  static constexpr std::string_view kTag = "get_running_apps";
  static constexpr Direction kDirection = Direction::kFromPhone;
  bool operator==(const GetRunningApps&) const = default;
};

// #17 "running_apps"
struct RunningApps {
  static constexpr std::string_view kTag = "running_apps";
  static constexpr Direction kDirection = Direction::kToPhone;
  // Written under "apps" as objects with name, bundle_id, is_active and is_cli, in that order.
  std::vector<RunningApp> apps{};
  bool operator==(const RunningApps&) const = default;
};

// #18 "focus_app"
struct FocusApp {
  static constexpr std::string_view kTag = "focus_app";
  static constexpr Direction kDirection = Direction::kFromPhone;
  std::string app_name{};
  bool operator==(const FocusApp&) const = default;
};

// #19 "focus_result"
struct FocusResult {
  static constexpr std::string_view kTag = "focus_result";
  static constexpr Direction kDirection = Direction::kToPhone;
  bool success{};
  bool operator==(const FocusResult&) const = default;
};

// #20 "spotlight_search"
struct SpotlightSearch {
  static constexpr std::string_view kTag = "spotlight_search";
  static constexpr Direction kDirection = Direction::kFromPhone;
  std::string query{};
  bool operator==(const SpotlightSearch&) const = default;
};

// #21 "list_directory"
struct ListDirectory {
  static constexpr std::string_view kTag = "list_directory";
  static constexpr Direction kDirection = Direction::kFromPhone;
  std::string path{};
  bool operator==(const ListDirectory&) const = default;
};

// #22 "directory_contents"
struct DirectoryContents {
  static constexpr std::string_view kTag = "directory_contents";
  static constexpr Direction kDirection = Direction::kToPhone;
  // path is written before entries. The entries come through write_entries_field as objects with
  // name, path, is_directory and size.
  std::string path{};
  std::vector<FileEntry> entries{};
  bool operator==(const DirectoryContents&) const = default;
};

// #23 "open_file"
struct OpenFile {
  static constexpr std::string_view kTag = "open_file";
  static constexpr Direction kDirection = Direction::kFromPhone;
  std::string path{};
  bool operator==(const OpenFile&) const = default;
};

// #24 "get_browser_tabs"
struct GetBrowserTabs {
  static constexpr std::string_view kTag = "get_browser_tabs";
  static constexpr Direction kDirection = Direction::kFromPhone;
  std::string app_name{};
  bool operator==(const GetBrowserTabs&) const = default;
};

// #25 "browser_tabs"
struct BrowserTabs {
  static constexpr std::string_view kTag = "browser_tabs";
  static constexpr Direction kDirection = Direction::kToPhone;
  // Written under "tabs" as objects with index, title and url. TerminalTabs uses the same key, so
  // only the "type" tag tells the two lists apart.
  std::vector<BrowserTab> tabs{};
  bool operator==(const BrowserTabs&) const = default;
};

// #26 "activate_tab"
struct ActivateTab {
  static constexpr std::string_view kTag = "activate_tab";
  static constexpr Direction kDirection = Direction::kFromPhone;
  std::string app_name{};
  // An unsigned 64-bit value written by std::to_chars in decimal. Its largest value,
  // 18446744073709551615, has 20 digits, which fits the writer's 24-byte buffer.
  std::uint64_t tab_index{};
  bool operator==(const ActivateTab&) const = default;
};

// #27 "activate_tab_result"
struct ActivateTabResult {
  static constexpr std::string_view kTag = "activate_tab_result";
  static constexpr Direction kDirection = Direction::kToPhone;
  bool success{};
  bool operator==(const ActivateTabResult&) const = default;
};

// #28 "shell_execute"
struct ShellExecute {
  static constexpr std::string_view kTag = "shell_execute";
  static constexpr Direction kDirection = Direction::kFromPhone;
  std::string command{};
  bool operator==(const ShellExecute&) const = default;
};

// #29 "shell_execute_result"
struct ShellExecuteResult {
  static constexpr std::string_view kTag = "shell_execute_result";
  static constexpr Direction kDirection = Direction::kToPhone;
  std::string output{};
  bool success{};
  bool operator==(const ShellExecuteResult&) const = default;
};

// #30 "type_text"
struct TypeText {
  static constexpr std::string_view kTag = "type_text";
  static constexpr Direction kDirection = Direction::kFromPhone;
  std::string text{};
  bool operator==(const TypeText&) const = default;
};

// #31 "type_text_and_enter"
struct TypeTextAndEnter {
  static constexpr std::string_view kTag = "type_text_and_enter";
  static constexpr Direction kDirection = Direction::kFromPhone;
  std::string text{};
  bool operator==(const TypeTextAndEnter&) const = default;
};

// #32 "press_key"
struct PressKey {
  static constexpr std::string_view kTag = "press_key";
  static constexpr Direction kDirection = Direction::kFromPhone;
  std::string key{};
  bool operator==(const PressKey&) const = default;
};

// #33 "get_terminal_tabs"
struct GetTerminalTabs {
  static constexpr std::string_view kTag = "get_terminal_tabs";
  static constexpr Direction kDirection = Direction::kFromPhone;
  std::string app_name{};
  bool operator==(const GetTerminalTabs&) const = default;
};

// #34 "terminal_tabs"
struct TerminalTabs {
  static constexpr std::string_view kTag = "terminal_tabs";
  static constexpr Direction kDirection = Direction::kToPhone;
  std::vector<TerminalTab> tabs{};
  bool operator==(const TerminalTabs&) const = default;
};

// #35 "activate_terminal_tab"
struct ActivateTerminalTab {
  static constexpr std::string_view kTag = "activate_terminal_tab";
  static constexpr Direction kDirection = Direction::kFromPhone;
  std::string app_name{};
  // window_index precedes tab_index, so the array form is ["activate_terminal_tab", app_name,
  // window_index, tab_index].
  std::uint64_t window_index{};
  std::uint64_t tab_index{};
  bool operator==(const ActivateTerminalTab&) const = default;
};

// #36 "get_app_windows"
struct GetAppWindows {
  static constexpr std::string_view kTag = "get_app_windows";
  static constexpr Direction kDirection = Direction::kFromPhone;
  std::string app_name{};
  bool operator==(const GetAppWindows&) const = default;
};

// #37 "app_windows"
struct AppWindows {
  static constexpr std::string_view kTag = "app_windows";
  static constexpr Direction kDirection = Direction::kToPhone;
  std::string app_name{};
  // Written under "windows" as objects with index, title and is_minimized, after the app_name
  // string.
  std::vector<WindowListItem> windows{};
  bool operator==(const AppWindows&) const = default;
};

// #38 "get_messages_chats"
struct GetMessagesChats {
  static constexpr std::string_view kTag = "get_messages_chats";
  static constexpr Direction kDirection = Direction::kFromPhone;
  bool operator==(const GetMessagesChats&) const = default;
};

// #39 "messages_chats"
struct MessagesChats {
  static constexpr std::string_view kTag = "messages_chats";
  static constexpr Direction kDirection = Direction::kToPhone;
  // Written under "chats" as objects with id, name and service.
  std::vector<MessagesChat> chats{};
  bool operator==(const MessagesChats&) const = default;
};

// #40 "open_messages_chat"
struct OpenMessagesChat {
  static constexpr std::string_view kTag = "open_messages_chat";
  static constexpr Direction kDirection = Direction::kFromPhone;
  std::string chat_id{};
  bool operator==(const OpenMessagesChat&) const = default;
};

// #41 "focus_app_window"
struct FocusAppWindow {
  static constexpr std::string_view kTag = "focus_app_window";
  static constexpr Direction kDirection = Direction::kFromPhone;
  std::string app_name{};
  // Written as a bare decimal integer after app_name.
  std::uint64_t window_index{};
  bool operator==(const FocusAppWindow&) const = default;
};

// #42 "quit_app"
struct QuitApp {
  static constexpr std::string_view kTag = "quit_app";
  static constexpr Direction kDirection = Direction::kFromPhone;
  std::string app_name{};
  bool operator==(const QuitApp&) const = default;
};

// #43 "close_window"
struct CloseWindow {
  // A unit kind; written as {"type":"close_window"} only.
  static constexpr std::string_view kTag = "close_window";
  static constexpr Direction kDirection = Direction::kFromPhone;
  bool operator==(const CloseWindow&) const = default;
};

// #44 "get_window_info"
struct GetWindowInfo {
  static constexpr std::string_view kTag = "get_window_info";
  static constexpr Direction kDirection = Direction::kFromPhone;
  bool operator==(const GetWindowInfo&) const = default;
};

// #45 "window_info"
struct WindowInfo {
  static constexpr std::string_view kTag = "window_info";
  static constexpr Direction kDirection = Direction::kToPhone;
  // Written as "info":null when empty. Otherwise it is an object with app_name, window_title, x,
  // y, width and height, six fields, the most QUILLON_REFLECT accepts.
  std::optional<AppWindowInfo> info{};
  bool operator==(const WindowInfo&) const = default;
};

// #46 "focus_and_get_window"
struct FocusAndGetWindow {
  // At 20 bytes, this tag is in the same length group as "webrtc_ice_candidate" and
  // "get_terminal_content" in the reader's tag table.
  static constexpr std::string_view kTag = "focus_and_get_window";
  static constexpr Direction kDirection = Direction::kFromPhone;
  std::string app_name{};
  bool operator==(const FocusAndGetWindow&) const = default;
};

// #47 "maximize_window"
struct MaximizeWindow {
  static constexpr std::string_view kTag = "maximize_window";
  static constexpr Direction kDirection = Direction::kFromPhone;
  bool operator==(const MaximizeWindow&) const = default;
};

// #48 "resize_window"
struct ResizeWindow {
  static constexpr std::string_view kTag = "resize_window";
  static constexpr Direction kDirection = Direction::kFromPhone;
  // Two int32 members, in the array form after the tag as [width, height].
  std::int32_t width{};
  std::int32_t height{};
  bool operator==(const ResizeWindow&) const = default;
};

// #49 "webrtc_offer"
struct WebRTCOffer {
  static constexpr std::string_view kTag = "webrtc_offer";
  static constexpr Direction kDirection = Direction::kToPhone;
  std::string sdp{};
  bool operator==(const WebRTCOffer&) const = default;
};

// #50 "webrtc_answer"
struct WebRTCAnswer {
  static constexpr std::string_view kTag = "webrtc_answer";
  static constexpr Direction kDirection = Direction::kFromPhone;
  std::string sdp{};
  bool operator==(const WebRTCAnswer&) const = default;
};

// #51 "webrtc_ice_candidate"
struct WebRTCIceCandidate {
  static constexpr std::string_view kTag = "webrtc_ice_candidate";
  // The candidate travels as one JSON string, not as a nested IceCandidateInit object; that record
  // is written separately through its own to_json_text.
  static constexpr Direction kDirection = Direction::kBoth;
  std::string candidate{};
  bool operator==(const WebRTCIceCandidate&) const = default;
};

// #52 "start_webrtc"
struct StartWebRTC {
  static constexpr std::string_view kTag = "start_webrtc";
  static constexpr Direction kDirection = Direction::kFromPhone;
  bool operator==(const StartWebRTC&) const = default;
};

// #53 "stop_webrtc"
struct StopWebRTC {
  static constexpr std::string_view kTag = "stop_webrtc";
  static constexpr Direction kDirection = Direction::kFromPhone;
  bool operator==(const StopWebRTC&) const = default;
};

// #54 "pty_start"
struct PtyStart {
  static constexpr std::string_view kTag = "pty_start";
  static constexpr Direction kDirection = Direction::kFromPhone;
  bool operator==(const PtyStart&) const = default;
};

// #55 "pty_input"
struct PtyInput {
  static constexpr std::string_view kTag = "pty_input";
  static constexpr Direction kDirection = Direction::kFromPhone;
  std::string input{};
  bool operator==(const PtyInput&) const = default;
};

// #56 "pty_output"
struct PtyOutput {
  static constexpr std::string_view kTag = "pty_output";
  static constexpr Direction kDirection = Direction::kToPhone;
  std::string output{};
  bool operator==(const PtyOutput&) const = default;
};

// #57 "pty_history"
struct PtyHistory {
  static constexpr std::string_view kTag = "pty_history";
  static constexpr Direction kDirection = Direction::kToPhone;
  std::string history{};
  bool operator==(const PtyHistory&) const = default;
};

// #58 "pty_get_history"
struct PtyGetHistory {
  static constexpr std::string_view kTag = "pty_get_history";
  static constexpr Direction kDirection = Direction::kFromPhone;
  bool operator==(const PtyGetHistory&) const = default;
};

// #59 "get_terminal_content"
struct GetTerminalContent {
  static constexpr std::string_view kTag = "get_terminal_content";
  static constexpr Direction kDirection = Direction::kFromPhone;
  std::string app_name{};
  bool operator==(const GetTerminalContent&) const = default;
};

// #60 "terminal_content"
struct TerminalContent {
  static constexpr std::string_view kTag = "terminal_content";
  static constexpr Direction kDirection = Direction::kToPhone;
  // content is written before app_name, so the array form is ["terminal_content", content,
  // app_name]. Reordering these members changes both forms.
  std::string content{};
  std::string app_name{};
  bool operator==(const TerminalContent&) const = default;
};

}  // namespace msg

using WsMessage = std::variant<
    msg::Auth, msg::AuthResponse, msg::CommandList, msg::Execute, msg::ExecuteResult,
    msg::AddCommand, msg::StartScreenShare, msg::StopScreenShare, msg::SetCaptureRegion,
    msg::ResetCaptureRegion, msg::SetViewport, msg::Scroll, msg::SetEncodingMode,
    msg::EncodingModeResponse, msg::MousePosition, msg::Input, msg::GetRunningApps,
    msg::RunningApps, msg::FocusApp, msg::FocusResult, msg::SpotlightSearch, msg::ListDirectory,
    msg::DirectoryContents, msg::OpenFile, msg::GetBrowserTabs, msg::BrowserTabs, msg::ActivateTab,
    msg::ActivateTabResult, msg::ShellExecute, msg::ShellExecuteResult, msg::TypeText,
    msg::TypeTextAndEnter, msg::PressKey, msg::GetTerminalTabs, msg::TerminalTabs,
    msg::ActivateTerminalTab, msg::GetAppWindows, msg::AppWindows, msg::GetMessagesChats,
    msg::MessagesChats, msg::OpenMessagesChat, msg::FocusAppWindow, msg::QuitApp, msg::CloseWindow,
    msg::GetWindowInfo, msg::WindowInfo, msg::FocusAndGetWindow, msg::MaximizeWindow,
    msg::ResizeWindow, msg::WebRTCOffer, msg::WebRTCAnswer, msg::WebRTCIceCandidate,
    msg::StartWebRTC, msg::StopWebRTC, msg::PtyStart, msg::PtyInput, msg::PtyOutput,
    msg::PtyHistory, msg::PtyGetHistory, msg::GetTerminalContent, msg::TerminalContent>;

// Ties the kind count to 61. Positions are stored as uint8_t in the reader's tables, and a new
// kind with members needs its own Fields entry, or the static_assert in the primary Fields
// template stops the build.
static_assert(std::variant_size_v<WsMessage> == 61);

}  // namespace quillon
