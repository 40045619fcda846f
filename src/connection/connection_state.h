// The state of one phone connection, owned by its connection task and touched only on the
// connection's strand. Reply tasks hold the shared sink, never this object.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "base/channel.h"
#include "base/job_queue.h"
#include "connection/services.h"
#include "connection/strand_signal.h"
#include "connection/ws_sender.h"
#include "platform/desktop_events.h"
#include "streaming/frame_broadcast.h"

namespace quillon {

class PtySession;
class WebRtcSession;

// One thing the socket reader read: a message, or the socket's close, end or error.
struct IncomingMessage {
  enum class Kind { kText, kBinary, kClose, kEnd, kError };
  Kind kind = Kind::kEnd;
  std::string text;  // kText: the message; kError: the error's text

  // Close, end or error: nothing is read after it.
  bool is_last() const { return kind != Kind::kText && kind != Kind::kBinary; }
};

inline constexpr size_t kIceCandidateCapacity = 100;

// How many system-control jobs of one connection may hold pool threads at once; the rest wait in
// the connection's own order. A phone asks a few things at a time, so it never waits here, while
// jobs that never end stay within this share: with the pool's 512 threads, more than a dozen
// phones can each fill theirs and the others are still served. What else a connection holds on
// the pool is one at a time at most (a saved command, a WebRTC step) besides its capture loop.
inline constexpr size_t kConnectionJobsInFlight = 32;

struct Connection {
  boost::asio::any_io_executor strand;
  std::uint64_t id = 0;
  boost::asio::ip::tcp::endpoint peer;
  SharedServices services;
  AppHandle app;

  std::shared_ptr<WebSocket> ws;
  SharedWsSender ws_sender;
  // The reply tasks' and blocking jobs' share of the pool.
  std::shared_ptr<JobQueue> jobs = std::make_shared<JobQueue>(kConnectionJobsInFlight);

  bool authenticated = false;
  bool is_streaming = false;
  FrameReceiver frame_rx;  // empty while not subscribed

  std::shared_ptr<WebRtcSession> webrtc_session;
  Sender<std::string> ice_candidate_tx;
  Receiver<std::string> ice_candidate_rx;

  std::shared_ptr<PtySession> pty;
  Receiver<std::string> pty_output_rx;  // empty while there is no terminal output to read

  // Wakes the loop: set by every source when it has something.
  std::shared_ptr<StrandSignal> wake;
  // Lets the socket reader read its next message once the loop took the last one.
  std::shared_ptr<StrandSignal> consumed;
  // What the reader read and the loop has not taken: one message, or a few more while an
  // approval is awaited, so that the phone's leaving is seen behind them.
  std::deque<IncomingMessage> incoming;
  bool awaiting_approval = false;

  // Until a valid token arrives: the connection's place among those of its address that have not
  // shown one, and the time it is given to show it. Either may turn it away.
  std::unique_ptr<UnadmittedConnections::Place> unadmitted_place;
  std::unique_ptr<boost::asio::steady_timer> admission_timer;
  bool turned_away = false;

  bool tick_ready = false;
  bool tick_running = false;
  bool closed = false;

  // Subscribes the loop's wake-up to a receiver (frames, candidates, terminal output).
  template <class R>
  void watch(R& receiver) {
    receiver.set_waker([w = std::weak_ptr<StrandSignal>(wake)] {
      if (auto s = w.lock()) s->notify_from_any_thread();
    });
  }
};

}  // namespace quillon
