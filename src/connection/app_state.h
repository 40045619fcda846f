// AppState: the one state shared by the desktop shell, the server, every connection and the
// tunnel's output reader, made once at start and held by shared_ptr for the life of the process.
//
// Each field that changes has its own lock (Locked<T>), except ws_stream_enabled, an atomic flag.
// A holder takes a lock, reads or changes the value and lets go; nothing is awaited while a lock
// is held. Where two are held together the order is tunnel_pid before tunnel_info and
// screen_width before screen_height.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/locked.h"
#include "base/unique_fd.h"
#include "connection/unadmitted_connections.h"
#include "protocol/records.h"
#include "streaming/capture_region.h"
#include "streaming/frame_broadcast.h"

namespace quillon {

struct ConnectionInfo {
  std::string ip;
  std::uint16_t port = 0;
  std::string qr_code;
  std::string auth_token;
};

struct TunnelInfo {
  std::string url;
  std::string qr_code;
};

// The running tunnel client: its process id, and the pidfd through which it is signalled (owned
// here, closed when the record goes), so that a reused process id never names another program.
struct TunnelProcess {
  std::uint32_t pid = 0;
  UniqueFd pidfd;
};

// The connected device and which connection named it last, so that only that connection's close
// clears it.
struct ConnectedDevice {
  std::string name;
  std::uint64_t connection_id = 0;
};

// One-shot slot for the desktop user's decision on a connection request.
using ApprovalSender = Sender<bool>;

struct AppState {
  Sender<InputEvent> input_tx;
  std::string auth_token;
  FrameBroadcast frame_tx;
  SharedCaptureRegion capture_region;
  std::shared_ptr<std::atomic<bool>> ws_stream_enabled;
  Locked<std::optional<ConnectionInfo>> connection_info;
  Locked<std::optional<ConnectedDevice>> connected_device;
  Locked<std::vector<Command>> commands;
  Locked<std::uint32_t> screen_width;
  Locked<std::uint32_t> screen_height;
  Locked<std::optional<TunnelInfo>> tunnel_info;
  Locked<std::optional<TunnelProcess>> tunnel_pid;
  Locked<std::map<std::string, ApprovalSender>> approval_senders;
  Locked<std::vector<ConnectionRequest>> pending_requests;
  // The connections that have not shown the token yet, bounded per address.
  UnadmittedConnections unadmitted;
};

using SharedAppState = std::shared_ptr<AppState>;

}  // namespace quillon
