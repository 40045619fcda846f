// Outbox: what one connection has for its phone, in the order its writer sends it. It knows
// nothing of the socket: the writer asks it for the next item and tells it when that write is
// done.
//
// Replies: push() queues a message's text behind those queued before; queued replies go out
// first, in that order. Sources: any number of streams (add_source) whose items the writer takes
// only while no reply waits and no message is being handled (hold_sources() to
// release_sources()), so that what a handler sends goes out before them and a step that holds the
// connection holds them too. The sources take turns: each look starts at the source after the
// one taken last, so a busy source keeps none of the others waiting for more than a turn. A
// source keeps what the writer does not take, under its own bound; one that has ended leaves the
// turns and is dropped. One item is written at a time: begin_write() hands out the next, which
// stays valid until end_write(), also across close().
//
// Back-pressure: while more than kQueuedBytesLimit of replies wait, full() holds, and
// wait_for_room() returns once the writer has taken enough of them (or the outbox has closed).
//
// Threads: used on its connection's strand only, the executor it is made with. A source's waker
// may be called on any thread; the waker given to set_waker() hands its work to the strand.
// Lifetime: owned by its connection, and it owns the sources. Never fails.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/container/deque.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "connection/lazy_channel.h"
#include "streaming/frame_broadcast.h"

namespace quillon {

// While more than this waits to be written, the connection reads no further message.
inline constexpr size_t kQueuedBytesLimit = 1024 * 1024;

// A text message, or a frame's bytes for one binary message.
using OutboxItem = std::variant<std::string, Frame>;

// A stream of items for the phone. Used on the outbox's strand, except its waker.
class OutboxSource {
 public:
  virtual ~OutboxSource() = default;
  // Called once, as the source joins an outbox: `wake` is to be called, on any thread, whenever
  // the source gets an item or ends.
  virtual void set_waker(std::function<void()> wake) = 0;
  // Takes the next item into `out` (kValue), or tells that there is none now (kEmpty) or that
  // there never will be again (kClosed).
  virtual TryReceive take(OutboxItem& out) = 0;
};

class Outbox {
 public:
  using SourceId = std::uint64_t;  // 0 names no source

  explicit Outbox(const boost::asio::any_io_executor& executor);
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // What every source is given to call when it has something; set before the first one joins.
  void set_waker(std::function<void()> wake);

  // Queues a reply; dropped once the outbox has closed.
  void push(std::string text);

  // The source takes its turn after those that joined before it. Its waker is called once at
  // once, since it may hold items already. After close() the source is dropped and 0 returned.
  SourceId add_source(std::unique_ptr<OutboxSource> source);
  // Drops the source; a source that has ended or left already is ignored.
  void remove_source(SourceId id);

  // While a message is being handled only queued replies go out.
  void hold_sources() { holding_ = true; }
  void release_sources() { holding_ = false; }

  // The next item to write, or null while one is being written, nothing is due or the outbox
  // has closed.
  const OutboxItem* begin_write();
  void end_write();

  bool full() const { return queued_bytes_ > kQueuedBytesLimit; }
  boost::asio::awaitable<void> wait_for_room();

  // Drops the queue and every source and wakes wait_for_room(); nothing is queued or taken
  // afterwards. The item being written stays until end_write().
  void close();

 private:
  struct Joined {
    SourceId id = 0;
    std::unique_ptr<OutboxSource> source;
    bool ended = false;
  };
  bool take_from_sources(OutboxItem& out);
  template <class Pred>
  void drop_sources_if(Pred pred);

  boost::container::deque<std::string> queue_;
  size_t queued_bytes_ = 0;
  LazyChannel<void(boost::system::error_code)> room_;  // wakes wait_for_room()

  std::vector<Joined> sources_;  // in the order they joined
  size_t next_ = 0;              // where the next look at the sources starts
  SourceId last_id_ = 0;
  std::function<void()> wake_;

  OutboxItem written_;
  bool writing_ = false;
  bool holding_ = false;
  bool closed_ = false;
};

}  // namespace quillon
