// Tunnel: the public tunnel's client, started as a child pointed at our own server, its standard
// error read for the public address, and its end on the desktop user's word.
//
// start() blocks its caller while "which" runs and the child starts (run it on the blocking
// pool); the reader thread it starts lives as long as the child keeps its standard error open
// and holds the Tunnel (shared_ptr). stop() signals the child through the pidfd that the Tunnel
// owns, never through a process id that may have been reused. The child and the address it
// named are kept together under one lock, so a stop and a late line of the client never cross;
// nothing is printed under that lock, so a stop never waits on a log line that waits on an
// output nobody reads.
//
// Thread-safe: the page's commands call it on the main thread and on the runtime, the reader on
// its own thread. One for the program, shared by the desktop commands. Nothing throws for an
// expected failure: errors are the texts the page receives.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"
#include "platform/desktop_events.h"
#include "protocol/records.h"

namespace quillon {

class Tunnel : public std::enable_shared_from_this<Tunnel> {
 public:
  // `token` goes into the tunnel's connection string.
  explicit Tunnel(std::string token) : token_(std::move(token)) {}

  // Starts "cloudflared tunnel --url http://localhost:9876" and its output reader. Fails with
  // "Tunnel is already running", "cloudflared is not installed" or "Failed to start cloudflared: "
  // and the system's text. Records the child with no address yet. Returns once the child and the
  // reader run, not when the address is known.
  Status start(const AppHandle& app);

  // Kills the recorded child (SIGKILL through its pidfd), forgets it and its address and prints
  // "Tunnel stopped"; does nothing when no child is recorded.
  void stop();

  // As stop(), without the line: says whether a child was recorded. Never waits on the output,
  // so the program's end can stop the client before anything that may.
  bool kill_client();

  // The address the current client named, if it has named one.
  std::optional<TunnelInfo> info() const;

  // The recorded child's process id, while one is recorded (also after it ended by itself).
  std::optional<pid_t> process_id() const;

 private:
  struct Client {
    pid_t pid = 0;
    UniqueFd pidfd;  // signals this child and no other
  };

  // The reader thread's body: every line of child `pid` that names a public address is stored
  // and raised as "tunnel_started", as long as that child is the recorded one.
  void watch_output(UniqueFd stderr_fd, pid_t pid, const AppHandle& app);
  void handle_line(std::string_view line, const AppHandle& app, pid_t pid);
  bool is_current(pid_t pid) const;  // with mu_ held

  const std::string token_;
  mutable std::mutex mu_;
  std::optional<Client> client_;
  std::optional<TunnelInfo> info_;
};

// Prints "Tunnel stopped", stop()'s line, for whoever stopped the client with kill_client().
void log_tunnel_stopped();

// The public address that one line of the client's output names, if any.
std::optional<std::string> find_tunnel_url(std::string_view line);

}  // namespace quillon
