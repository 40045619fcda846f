// The outbox without a socket: the order of replies and sources, the turns the sources take, a
// handled message that holds them, back-pressure, and the end of a source and of the outbox.
#include "connection/outbox.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "unit/connection/outbox_writes.h"

namespace quillon {
namespace {

namespace asio = boost::asio;

// A source that gives the texts it is scripted with, then ends if told to.
struct Script {
  // Texts handed out front first, one per take.
  std::deque<std::string> items;
  // When set, an empty script reports kClosed instead of kEmpty, and the outbox then destroys the
  // source.
  bool ends = false;
  // Set by the source's destructor, so a test can see when the outbox has let the source go.
  bool dropped = false;
  // The waker the outbox hands over; calling it must reach the outbox's own waker.
  std::function<void()> wake;
};

std::shared_ptr<Script> make_script(std::deque<std::string> items, bool ends = false) {
  auto script = std::make_shared<Script>();
  script->items = std::move(items);
  script->ends = ends;
  return script;
}

class ScriptedSource final : public OutboxSource {
 public:
  explicit ScriptedSource(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  ~ScriptedSource() override { script_->dropped = true; }
  void set_waker(std::function<void()> wake) override { script_->wake = std::move(wake); }
  // Every scripted text comes out before the end is reported, because kClosed is returned only
  // once the queue is empty.
  TryReceive take(OutboxItem& out) override {
    if (script_->items.empty()) return script_->ends ? TryReceive::kClosed : TryReceive::kEmpty;
    out = script_->items.front();
    script_->items.pop_front();
    return TryReceive::kValue;
  }

 private:
  std::shared_ptr<Script> script_;
};

class OutboxTest : public ::testing::Test {
 protected:
  std::shared_ptr<Script> add(std::deque<std::string> items, bool ends = false) {
    auto script = make_script(std::move(items), ends);
    ids_.push_back(outbox_.add_source(std::make_unique<ScriptedSource>(script)));
    return script;
  }

  // The next text written, or "" when nothing is due.
  std::string write_one() {
    auto item = test::write_one(outbox_);
    return item ? std::get<std::string>(*item) : "";
  }
  std::vector<std::string> write_all() {
    std::vector<std::string> written;
    for (const OutboxItem& item : test::write_all(outbox_))
      written.push_back(std::get<std::string>(item));
    return written;
  }

  // poll runs only the handlers that are ready, without blocking. restart is needed because an
  // io_context that ran out of work stays stopped. The return value tells whether the coroutine
  // from wait_for_room has resumed.
  bool room_comes() {
    io_.restart();
    io_.poll();
    return room_;
  }
  // The coroutine starts running only at the next room_comes, and it sets room_ once the outbox
  // lets it through.
  void wait_for_room() {
    room_ = false;
    asio::co_spawn(
        io_,
        [this]() -> asio::awaitable<void> {
          co_await outbox_.wait_for_room();
          room_ = true;
        },
        asio::detached);
  }

  asio::io_context io_;
  Outbox outbox_{io_.get_executor()};
  std::vector<Outbox::SourceId> ids_;
  bool room_ = false;
};

using Texts = std::vector<std::string>;

TEST_F(OutboxTest, RepliesGoOutOneAtATimeBeforeTheSourcesWhichTakeTurns) {
  add({"a1", "a2", "a3"});
  add({"b1"});
  add({"c1", "c2"});
  outbox_.push("r1");
  outbox_.push("r2");

  const OutboxItem* first = outbox_.begin_write();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::get<std::string>(*first), "r1");
  EXPECT_EQ(outbox_.begin_write(), nullptr) << "a second write while the first is in flight";
  outbox_.end_write();
  EXPECT_EQ(write_one(), "r2");

  // Each look starts after the source taken last, also when the one in between has run dry.
  EXPECT_EQ(write_one(), "a1");
  outbox_.push("r3");
  // After a1 the turn sits past a. r3 goes first as a reply, then b1, c1 and a2. b is now dry, so
  // c2 and a3 follow.
  EXPECT_EQ(write_all(), (Texts{"r3", "b1", "c1", "a2", "c2", "a3"}));
}

TEST_F(OutboxTest, AHandledMessageHoldsTheSourcesButNotItsReplies) {
  add({"frame"});
  outbox_.hold_sources();
  EXPECT_EQ(write_all(), Texts{});
  outbox_.push("reply");
  EXPECT_EQ(write_all(), Texts{"reply"});
  outbox_.release_sources();
  EXPECT_EQ(write_all(), Texts{"frame"});
}

TEST_F(OutboxTest, ASourceThatEndsOrIsRemovedLeavesTheTurnsWhereTheyWere) {
  auto a = add({"a1"}, /*ends=*/true);
  auto b = add({"b1", "b2", "b3"});
  auto c = add({"c1", "c2"});
  EXPECT_EQ(write_one(), "a1");
  outbox_.remove_source(ids_[0]);  // the source before the turn goes: b is still next
  EXPECT_TRUE(a->dropped);
  EXPECT_EQ(write_one(), "b1");
  // Both an id that is already gone and id 0, which add_source returns for a refused source, leave
  // the outbox as it was.
  outbox_.remove_source(ids_[0]);  // gone already
  outbox_.remove_source(0);
  EXPECT_EQ(write_one(), "c1");

  c->ends = true;
  // Here b2, c2 and b3 come out. c then reports kClosed and is destroyed, while the empty b stays
  // registered.
  EXPECT_EQ(write_all(), (Texts{"b2", "c2", "b3"}));
  EXPECT_TRUE(c->dropped);
  EXPECT_FALSE(b->dropped);
  b->items.push_back("b4");
  EXPECT_EQ(write_all(), Texts{"b4"});
}

TEST_F(OutboxTest, AJoiningSourceGetsTheWakerAndWakesItOnce) {
  int wakes = 0;
  outbox_.set_waker([&wakes] { ++wakes; });
  auto a = add({"early"});
  EXPECT_EQ(wakes, 1) << "what a source holds as it joins is written without another wake";
  ASSERT_TRUE(a->wake);
  a->wake();
  EXPECT_EQ(wakes, 2);
}

TEST_F(OutboxTest, MoreThanTheLimitOfRepliesHoldsTheReaderUntilTheWriterTakesThem) {
  // A queue of exactly kQueuedBytesLimit bytes is not full; the one extra byte pushed below makes
  // it full.
  outbox_.push(std::string(kQueuedBytesLimit, 'x'));
  EXPECT_FALSE(outbox_.full());
  wait_for_room();
  EXPECT_TRUE(room_comes()) << "at the limit there is room";

  outbox_.push("y");
  EXPECT_TRUE(outbox_.full());
  add({"frame"});  // sources do not count
  wait_for_room();
  EXPECT_FALSE(room_comes());
  // begin_write takes the reply out of the queued count, so room comes as soon as a write starts,
  // not when it ends.
  ASSERT_NE(outbox_.begin_write(), nullptr);
  EXPECT_FALSE(outbox_.full());
  EXPECT_TRUE(room_comes());
  outbox_.end_write();

  outbox_.push(std::string(kQueuedBytesLimit, 'z'));
  EXPECT_TRUE(outbox_.full());
  wait_for_room();
  EXPECT_FALSE(room_comes());
  // close wakes any reader waiting for room, even though the queue is still over the limit.
  outbox_.close();
  EXPECT_TRUE(room_comes()) << "a closed outbox holds nobody";
}

TEST_F(OutboxTest, CloseDropsEverythingButTheItemBeingWritten) {
  auto a = add({"a1"});
  outbox_.push("r1");
  outbox_.push("r2");
  const OutboxItem* written = outbox_.begin_write();
  ASSERT_NE(written, nullptr);

  // The item in flight stays readable until end_write. After close, pushes are ignored and a new
  // source is destroyed at once, with id 0.
  outbox_.close();
  EXPECT_TRUE(a->dropped);
  EXPECT_EQ(std::get<std::string>(*written), "r1") << "its write still reads it";
  outbox_.push("late");
  auto late = make_script({"late"});
  EXPECT_EQ(outbox_.add_source(std::make_unique<ScriptedSource>(late)), 0u);
  EXPECT_TRUE(late->dropped);
  outbox_.end_write();
  EXPECT_EQ(write_all(), Texts{});
}

}  // namespace
}  // namespace quillon
