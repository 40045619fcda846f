/*
 * Finds a STUN address on a detached thread and keeps it in a shared State. uri() starts a lookup
 * when the answer is missing or expired and no lookup is running, then waits only if no address is
 * known yet. The thread holds its own reference to State, so it can finish after the StunServer is
 * gone.
 */
#include "streaming/stun_server.h"

#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillon {
namespace {

using Clock = std::chrono::steady_clock;

// Two public STUN servers; the second stands in when the first's name does not resolve.
constexpr const char* kStunHosts[2] = {"stun.l.google.com", "stun1.l.google.com"};
constexpr const char* kStunPort = "19302";
constexpr auto kKeepAddress = std::chrono::minutes(30);
// An address is kept for 30 minutes and a failure for 5 minutes before a new lookup.
constexpr auto kKeepFailure = std::chrono::minutes(5);

// The URI for one resolved address: IPv6 addresses in brackets.
std::optional<std::string> stun_uri_for(const sockaddr* address, socklen_t length) {
  char text[NI_MAXHOST];
  // NI_NUMERICHOST gives the address as text without a reverse lookup.
  if (getnameinfo(address, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
    return std::nullopt;
  const bool v6 = address->sa_family == AF_INET6;
  return std::string("stun://") + (v6 ? "[" : "") + text + (v6 ? "]" : "") + ":" + kStunPort;
}

// The first host's address, preferring IPv4, or else the second's.
std::optional<std::string> look_up() {
  for (const char* host : kStunHosts) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // If the first name does not resolve, the second is tried.
    if (getaddrinfo(host, kStunPort, &hints, &found) != 0) continue;
    // An IPv4 entry is preferred; otherwise the first entry is used.
    const addrinfo* pick = found;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
      if (a->ai_family == AF_INET) {
        pick = a;
        break;
      }
    }
    std::optional<std::string> uri =
        pick != nullptr ? stun_uri_for(pick->ai_addr, pick->ai_addrlen) : std::nullopt;
    // The list is freed before returning, in every case.
    freeaddrinfo(found);
    if (uri) return uri;
  }
  return std::nullopt;
}

}  // namespace

struct StunServer::State {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> uri;
  std::optional<Clock::time_point> checked;
  // Set while a lookup thread runs, so that concurrent callers start only one lookup.
  bool looking = false;
};

StunServer::StunServer() : state_(std::make_shared<State>()) {}

std::optional<std::string> StunServer::uri(std::chrono::milliseconds wait) {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  const auto now = Clock::now();
  // The kept answer expires by its age, measured with the shorter limit when the last lookup
  // failed.
  const bool stale = !s.checked || now - *s.checked > (s.uri ? kKeepAddress : kKeepFailure);
  if (stale && !s.looking) {
    s.looking = true;
    // The thread captures the shared State, so it can write there even after the owner is gone.
    std::thread([held = state_] {
      std::optional<std::string> uri = look_up();
      {
        std::lock_guard done(held->mu);
        // A failed refresh keeps the address found before.
        if (uri) held->uri = std::move(uri);
        // The check time is set even on failure, so a failure is retried only after kKeepFailure.
        held->checked = Clock::now();
        held->looking = false;
      }
      held->cv.notify_all();
    }).detach();
  }
  // With an address already known, the call returns at once, even if that address is being
  // refreshed.
  if (!s.uri) s.cv.wait_for(lock, wait, [&] { return !s.looking; });
  return s.uri;
}

}  // namespace quillon
