#include "app/tunnel.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "app/cloudflared_locator.h"
#include "app/qr_code.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "connection/server.h"
#include "platform/child_process.h"
#include "protocol/protocol.h"

namespace quillon {
namespace {

// The quick-tunnel domain first, then the service's second domain.
constexpr std::array<std::string_view, 2> kTunnelSuffixes = {".trycloudflare.com",
                                                             ".cfargotunnel.com"};
constexpr std::string_view kHttps = "https://";

// Through the system call itself: this C library's pidfd header lacks C++ linkage.
int signal_pidfd(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

struct SpawnedTunnel {
  platform::Child child;
  UniqueFd stderr_read;
};

std::string system_text(int code) {
  return std::system_category().message(code);
}

// Starts the client with standard error on a pipe to us and standard output on /dev/null (nothing
// reads it, and a pipe would fill and stall the child). The pidfd is opened before anyone can reap
// the child, so it names this child for good.
Result<SpawnedTunnel> spawn_tunnel_client(const std::string& program) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(system_text(errno));
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);

  std::string url = "http://localhost:" + std::to_string(SERVER_PORT);
  auto child = platform::spawn_child({program, "tunnel", "--url", url},
                                     {.out = platform::ChildStream::null_device(),
                                      .err = platform::ChildStream::descriptor(write_end.get()),
                                      .pidfd = true,
                                      .describe = system_text});
  if (!child) return Error{child.error()};
  return SpawnedTunnel{std::move(*child), std::move(read_end)};
}

// Reaps the child once it has ended, so that no zombie is left behind. Through the pidfd, so it
// never waits on another child of the program.
void reap(const UniqueFd& pidfd) {
  if (!pidfd.valid()) return;
  siginfo_t info{};
  while (::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED) != 0 && errno == EINTR) {
  }
}

}  // namespace

std::optional<std::string> find_tunnel_url(std::string_view line) {
  if (line.find(kTunnelSuffixes[0]) == std::string_view::npos &&
      line.find(kHttps) == std::string_view::npos)
    return std::nullopt;
  for (std::string_view suffix : kTunnelSuffixes) {
    size_t at = line.find(suffix);
    if (at == std::string_view::npos || at == 0) continue;
    size_t start = line.rfind(kHttps, at - 1);
    if (start == std::string_view::npos) continue;
    return std::string(line.substr(start, at + suffix.size() - start));
  }
  return std::nullopt;
}

void log_tunnel_stopped() {
  log_out("Tunnel stopped");
}

bool Tunnel::is_current(pid_t pid) const {
  // The reader of a client reaps it only after its last line, so while its lines are handled no
  // other process can bear its id.
  return client_ && client_->pid == pid;
}

// Lines of a client that was stopped (or replaced) are still logged as its output, but no longer
// name the tunnel: stop() cleared it, and the address is dead.
void Tunnel::handle_line(std::string_view line, const AppHandle& app, pid_t pid) {
  log_out("cloudflared: {}", outside(line));
  auto url = find_tunnel_url(line);
  if (!url) return;
  {
    std::lock_guard lock(mu_);
    if (!is_current(pid)) return;
  }
  log_out("Tunnel URL found: {}", outside(*url));
  std::string connection = "wss://" + url->substr(kHttps.size()) + ":" + token_;
  auto qr = generate_qr_code(connection);
  if (!qr) {
    log_out("Failed to generate QR code: {}", qr.error());
    return;
  }
  log_out("QR code generated successfully");
  TunnelInfo info{*url, std::move(qr.value())};
  std::string payload = to_json_text(info);
  // Stored and raised under the lock, so that a stop() running meanwhile comes either before
  // (nothing stored) or after (it clears what was stored, and the page hears of the stop after
  // the event). Raising an event never waits.
  bool stored = false;
  {
    std::lock_guard lock(mu_);
    if (is_current(pid)) {
      info_ = std::move(info);
      // Our event bridge drops a failed raise silently, so there is no failure to report here.
      app->emit("tunnel_started", std::move(payload));
      stored = true;
    }
  }
  if (stored) log_out("tunnel_started event emitted successfully");
}

void Tunnel::watch_output(UniqueFd fd, pid_t pid, const AppHandle& app) {
  std::string pending;
  char buf[4096];
  auto take_line = [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!is_valid_utf8(line)) return;  // skipped without a word, as unreadable lines are
    handle_line(line, app, pid);
  };
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t from = 0;
    for (size_t nl; (nl = pending.find('\n', from)) != std::string::npos; from = nl + 1)
      take_line(pending.substr(from, nl - from));
    pending.erase(0, from);
  }
  if (!pending.empty()) take_line(std::move(pending));
}

Status Tunnel::start(const AppHandle& app) {
  {
    std::lock_guard lock(mu_);
    if (client_) return err("Tunnel is already running");
  }
  auto program = find_cloudflared();
  if (!program) return err("cloudflared is not installed");

  auto spawned = spawn_tunnel_client(*program);
  if (!spawned) return err("Failed to start cloudflared: " + spawned.error());
  platform::Child child = std::move(spawned->child);
  UniqueFd stderr_read = std::move(spawned->stderr_read);

  // The reader keeps a pidfd of its own to reap the child; the recorded one belongs to stop(),
  // which closes it.
  UniqueFd reaper_pidfd(::fcntl(child.pidfd.get(), F_DUPFD_CLOEXEC, 0));
  {
    // A new tunnel starts with no address: none of an earlier client's may stand for it.
    std::lock_guard lock(mu_);
    client_ = Client{child.pid, std::move(child.pidfd)};
    info_.reset();
  }

  std::thread([self = shared_from_this(), fd = std::move(stderr_read),
               pidfd = std::move(reaper_pidfd), pid = child.pid, app]() mutable {
    self->watch_output(std::move(fd), pid, app);
    reap(pidfd);
  }).detach();
  return {};
}

void Tunnel::stop() {
  if (kill_client()) log_tunnel_stopped();
}

bool Tunnel::kill_client() {
  std::lock_guard lock(mu_);
  std::optional<Client> client = std::exchange(client_, std::nullopt);
  if (!client) return false;
  // Fails harmlessly when the child has already ended: a pidfd never names another process.
  if (client->pidfd.valid()) signal_pidfd(client->pidfd.get(), SIGKILL);
  client.reset();  // closes the pidfd
  info_.reset();
  return true;
}

std::optional<TunnelInfo> Tunnel::info() const {
  std::lock_guard lock(mu_);
  return info_;
}

std::optional<pid_t> Tunnel::process_id() const {
  std::lock_guard lock(mu_);
  if (!client_) return std::nullopt;
  return client_->pid;
}

}  // namespace quillon
