// The STUN server of new WebRTC sessions, given to the stack as a numeric address.
//
// libnice resolves a STUN host name itself, on the session's own main context; a session that
// is closed while that lookup still runs strands the lookup's completion in a context that nobody
// runs any more, and the context (an eventfd and some memory) is never freed. So the two host
// names are looked up here instead, one after the other, on a short-lived thread of this module,
// and the answer is kept: an address for 30 minutes, a failure for 5 minutes, after which the
// next session starts a new lookup in the background.
//
// One for the program (WebRtcCommon holds it), used by every new session from any thread. A
// lookup thread that is still running when the owner goes keeps what it writes to alive.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace quillon {

class StunServer {
 public:
  StunServer();

  // "stun://<address>:19302" for the first of the two hosts that resolves, or nullopt when
  // neither has (yet). Starts a lookup when the kept answer is missing or old; with no address
  // known it waits up to `wait` for a lookup in progress.
  std::optional<std::string> uri(std::chrono::milliseconds wait);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quillon
