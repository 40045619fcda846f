// The public tunnel: the tunnel client started as a child pointed at our own server, its
// standard error read for the public address, and its end on the desktop user's word.
//
// start_tunnel blocks its caller while "which" runs and the child starts (run it on the
// blocking pool); the reader thread it starts lives as long as the child keeps its standard
// error open and holds its own reference to AppState. stop_tunnel runs on any thread; it signals
// the child through the pidfd kept in tunnel_pid, never through a process id that may have been
// reused. None of them throws for an expected failure: errors are the texts the page receives.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "connection/app_state.h"
#include "platform/desktop_events.h"

namespace quillon {

// Starts "cloudflared tunnel --url http://localhost:9876" and its output reader. Fails with
// "Tunnel is already running", "cloudflared is not installed" or "Failed to start cloudflared: "
// and the system's text. Records the child with tunnel_info cleared. Returns once the child and
// the reader run, not when the address is known.
Status start_tunnel(const SharedAppState& state, const AppHandle& app);

// Kills the child that start_tunnel started (SIGKILL through its pidfd), clears tunnel_pid and
// tunnel_info and prints "Tunnel stopped"; does nothing when no child is recorded.
void stop_tunnel(AppState& state);

// Reads the standard error of the child `pid` line by line (owning stderr_fd) until it ends;
// every line that names a public address is stored in tunnel_info and raised as
// "tunnel_started", as long as that child is the one tunnel_pid records. The caller reaps the
// child only after this returns.
void watch_tunnel_output(int stderr_fd, pid_t pid, AppHandle app, SharedAppState state,
                         std::string token);

// The public address that one line of the client's output names, if any.
std::optional<std::string> find_tunnel_url(std::string_view line);

// The TunnelInfo JSON: {"url":...,"qr_code":...}.
std::string tunnel_info_json(const TunnelInfo& info);

}  // namespace quillon
