// Session: one phone connection, from the accepted TCP stream until its socket closes.
//
// Reading: one coroutine reads the socket into the inbox, one message ahead of the message being
// handled; serve() takes each message in turn and handles it (the `auth` message here, every other
// one by the handlers of connection/handlers/), the next only once the last is done. While an
// approval is awaited it reads a little further ahead, so that a phone that leaves meanwhile is
// seen behind the messages it sent.
//
// Writing: everything for the phone goes out through the one writer, a WebSocket message at a
// time, in the order that the connection's Outbox gives. send() queues a message behind those
// queued before and returns at once, so replies reach the phone in the order they were sent. When
// nothing is queued and no message is being handled, the writer takes the next item of the
// features' sources (the screen's frames, the WebRTC session's local candidates, the terminal's
// output) in turn, so a step that holds the connection (a saved command, the approval) holds them
// too. While more than kQueuedBytesLimit of messages wait, serve() takes no further message, so a
// phone that stops reading stops being read and the queue stays bounded.
//
// Features: the connection's screen share, terminal and WebRTC session are objects of their own
// (connection/features/), each with its state, its source and its end; the handlers act on them,
// and the close ends them in one list.
//
// Threads: all of it runs on the session's strand. Other threads (the screen's stream thread,
// the WebRTC stack, the terminal's reader, the desktop page's answer) only post a wake-up of the
// writer or hand the approval its answer. Handlers, reply tasks and the writer's current write
// hold the Session by shared_ptr; the socket closes when the last of them lets go.
//
// Failures: a message that cannot be sent is dropped; a frame that cannot be sent closes the
// connection, as a close, the end of the stream or a read error does.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/container/deque.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/job_queue.h"
#include "connection/features/screen_feature.h"
#include "connection/features/terminal_feature.h"
#include "connection/features/webrtc_feature.h"
#include "connection/lazy_channel.h"
#include "connection/outbox.h"
#include "connection/services.h"
#include "platform/desktop_events.h"
#include "protocol/messages.h"

namespace quillon {

// How many system-control jobs of one connection may hold pool threads at once; the rest wait in
// the connection's own order. A phone asks a few things at a time, so it never waits here, while
// jobs that never end stay within this share: with the pool's 512 threads, more than a dozen
// phones can each fill theirs and the others are still served. What else a connection holds on
// the pool is one at a time at most (a saved command, a WebRTC step) besides its capture loop.
inline constexpr size_t kConnectionJobsInFlight = 32;

class Session : public std::enable_shared_from_this<Session> {
 public:
  using WebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;

  // Serves `socket` (whose executor is the session's strand) until it closes; returns at once.
  static void start(boost::asio::ip::tcp::socket socket, boost::asio::ip::tcp::endpoint peer,
                    SharedServices services, AppHandle app);

  Session(boost::asio::ip::tcp::socket socket, boost::asio::ip::tcp::endpoint peer,
          SharedServices services, AppHandle app);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const Services& services() const { return *services_; }
  const boost::asio::any_io_executor& strand() const { return strand_; }
  // The reply tasks' and blocking jobs' share of the pool.
  JobQueue& jobs() const { return *jobs_; }

  // Queues `message` for the phone; never waits. Dropped once the connection has closed.
  void send(const WsMessage& message);

  // The phone's `auth`: the token, then the approval or the admission of a loopback tunnel phone.
  boost::asio::awaitable<void> authenticate(const msg::Auth& auth);

  // The connection's features.
  ScreenFeature& screen() { return screen_; }
  TerminalFeature& terminal() { return terminal_; }
  WebRtcFeature& webrtc() { return webrtc_; }

 private:
  // One thing the socket reader read: a message, or the socket's close, end or error.
  struct Incoming {
    enum class Kind { kText, kBinary, kClose, kEnd, kError };
    Kind kind = Kind::kEnd;
    std::string text;  // kText: the message; kError: the error's text

    // Close, end or error: nothing is read after it.
    bool is_last() const { return kind != Kind::kText && kind != Kind::kBinary; }
  };
  enum class Approval { kApproved, kRefused, kWithdrawn };

  void begin();
  boost::asio::awaitable<void> read_loop();
  boost::asio::awaitable<Incoming> read_one();
  boost::asio::awaitable<void> serve();
  boost::asio::awaitable<void> handle_text(std::string text);
  void close_connection();

  // Admission limits of a connection that has not shown the token.
  void start_admission_timer();
  void turn_away();
  void lift_admission_limits();

  boost::asio::awaitable<Approval> await_approval(const std::string& device_name);
  boost::asio::awaitable<bool> read_ahead_until(boost::asio::steady_timer& deadline);
  bool may_read_ahead() const;
  bool peer_left() const;
  void admit(const std::string& device_name);

  // The writer.
  void write_next();
  void write(const std::string& text);
  void write(const Frame& frame);
  // What a source calls, on any thread, when it has something for the writer.
  std::function<void()> writer_waker();

  boost::asio::any_io_executor strand_;
  WebSocket ws_;
  const boost::asio::ip::tcp::endpoint peer_;
  const std::uint64_t id_;
  const SharedServices services_;
  const AppHandle app_;
  const std::shared_ptr<JobQueue> jobs_;

  bool authenticated_ = false;
  bool closed_ = false;

  // Reading.
  LazyChannel<void(boost::system::error_code, Incoming)> inbox_;
  boost::container::deque<Incoming> read_ahead_;  // taken before the inbox

  // Until a valid token arrives: the connection's place among those of its address that have not
  // shown one, and the time it is given to show it. Either may turn it away.
  std::unique_ptr<UnadmittedConnections::Place> unadmitted_place_;
  std::unique_ptr<boost::asio::steady_timer> admission_timer_;
  bool turned_away_ = false;

  Outbox outbox_;
  // Declared after the outbox, which they hand their sources to; the list is the order in which
  // the close ends them.
  ScreenFeature screen_;
  TerminalFeature terminal_;
  WebRtcFeature webrtc_;
  const std::array<Feature*, 3> features_{&webrtc_, &screen_, &terminal_};
};

}  // namespace quillon
