// The handlers of the phone's messages: one handle() overload per kind that the phone sends,
// grouped by feature in the files of this folder, and one that ignores every kind only the
// program sends. dispatch() picks the overload.
//
// Every handler runs on the session's strand, one message at a time in arrival order. One that
// returns an awaitable holds its connection until it is done (nothing else of it is read or
// forwarded meanwhile); the others return at once, having queued their reply or started a reply
// task or blocking job (connection/handlers/reply_task.h) that nobody waits for.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>

#include "protocol/messages.h"

namespace quillon {

class Session;

// authentication.cpp
boost::asio::awaitable<void> handle(Session& s, const msg::Auth& m);

// commands.cpp: saved and shell commands.
boost::asio::awaitable<void> handle(Session& s, const msg::Execute& m);
void handle(Session& s, const msg::AddCommand& m);
void handle(Session& s, const msg::ShellExecute& m);

// screen.cpp: the WebSocket screen share, the capture region and the encoding mode.
void handle(Session& s, const msg::StartScreenShare& m);
void handle(Session& s, const msg::StopScreenShare& m);
void handle(Session& s, const msg::SetCaptureRegion& m);
void handle(Session& s, const msg::ResetCaptureRegion& m);
void handle(Session& s, const msg::SetViewport& m);
void handle(Session& s, const msg::SetEncodingMode& m);

// files.cpp
void handle(Session& s, const msg::ListDirectory& m);
void handle(Session& s, const msg::OpenFile& m);

// windows.cpp: applications and windows, and the tab, terminal-content and chat requests.
void handle(Session& s, const msg::GetRunningApps& m);
void handle(Session& s, const msg::FocusApp& m);
void handle(Session& s, const msg::GetAppWindows& m);
void handle(Session& s, const msg::GetWindowInfo& m);
void handle(Session& s, const msg::FocusAndGetWindow& m);
void handle(Session& s, const msg::FocusAppWindow& m);
void handle(Session& s, const msg::QuitApp& m);
void handle(Session& s, const msg::CloseWindow& m);
void handle(Session& s, const msg::MaximizeWindow& m);
void handle(Session& s, const msg::ResizeWindow& m);
void handle(Session& s, const msg::GetBrowserTabs& m);
void handle(Session& s, const msg::ActivateTab& m);
void handle(Session& s, const msg::GetTerminalTabs& m);
void handle(Session& s, const msg::ActivateTerminalTab& m);
void handle(Session& s, const msg::GetMessagesChats& m);
void handle(Session& s, const msg::OpenMessagesChat& m);
void handle(Session& s, const msg::GetTerminalContent& m);

// keyboard.cpp: keys, text and the pointer.
void handle(Session& s, const msg::Input& m);
void handle(Session& s, const msg::Scroll& m);
void handle(Session& s, const msg::TypeText& m);
void handle(Session& s, const msg::TypeTextAndEnter& m);
void handle(Session& s, const msg::PressKey& m);
void handle(Session& s, const msg::SpotlightSearch& m);

// pty.cpp: the terminal session.
void handle(Session& s, const msg::PtyStart& m);
void handle(Session& s, const msg::PtyInput& m);
void handle(Session& s, const msg::PtyGetHistory& m);

// webrtc.cpp: the WebRTC session.
boost::asio::awaitable<void> handle(Session& s, const msg::StartWebRTC& m);
boost::asio::awaitable<void> handle(Session& s, const msg::WebRTCAnswer& m);
boost::asio::awaitable<void> handle(Session& s, const msg::WebRTCIceCandidate& m);
boost::asio::awaitable<void> handle(Session& s, const msg::StopWebRTC& m);

// The kinds that only the program sends are ignored without a line when a phone sends them.
template <class T>
requires(T::kDirection == Direction::kToPhone) void handle(Session&, const T&) {}

// Runs the handler of `message`; what it returns is the step to await, for the kinds that hold
// their connection.
std::optional<boost::asio::awaitable<void>> dispatch(Session& s, const WsMessage& message);

}  // namespace quillon
