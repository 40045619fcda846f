/*
 * Drives TerminalFeature with a test PipeConsole. start hands the feature a PtySession made on the
 * console's master end. The feature sends that output through the outbox as pty_output JSON
 * messages while the session keeps a history. A new start ends the previous console, the shell's
 * exit keeps the session, and end drops both the session and any output still waiting.
 */
#include "connection/features/terminal_feature.h"

#include <signal.h>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>

#include "fakes/fake_pseudo_console.h"
#include "protocol/protocol.h"
#include "support/eventually.h"
#include "unit/connection/outbox_writes.h"

namespace quillon {
namespace {

using quillon::test::eventually;

class TerminalFeatureTest : public ::testing::Test {
 protected:
  // Writing to a console whose other end has closed raises SIGPIPE, which would otherwise kill the
  // test process.
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }

  // A failed start is recorded as a test failure, so its reason shows in the output.
  PtyStarted start(test::PipeConsole& console) {
    auto started = PtySession::start(console.master());
    if (!started) ADD_FAILURE() << started.error();
    return std::move(started).value();
  }
  // Whether `text` comes out of the outbox as one pty_output message.
  bool output_written(const std::string& text) {
    // Output is read from the console asynchronously, so this retries. Each try takes at most one
    // item, and an item that differs is consumed.
    return eventually([&] {
      auto item = test::write_one(outbox_);
      return item && std::get<std::string>(*item) == to_json_text(msg::PtyOutput{text});
    });
  }

  boost::asio::io_context io_;
  Outbox outbox_{io_.get_executor()};
  TerminalFeature terminal_{outbox_};
};

TEST_F(TerminalFeatureTest, OutputGoesOutAsPtyOutputAndTheHistoryOutlivesTheShell) {
  test::PipeConsole console;
  EXPECT_EQ(terminal_.session(), nullptr);
  terminal_.start(start(console));
  ASSERT_TRUE(console.emit("hello"));
  EXPECT_TRUE(output_written("hello"));

  console.end_output();  // the shell has exited: its output ends, its session stays
  EXPECT_TRUE(eventually([&] { return console.gone(); }));
  EXPECT_FALSE(test::write_one(outbox_));
  ASSERT_NE(terminal_.session(), nullptr);
  EXPECT_EQ(terminal_.session()->get_history(), "hello");
}

TEST_F(TerminalFeatureTest, ANewTerminalEndsTheOldOneAndTheEndEndsTheLast) {
  test::PipeConsole first;
  test::PipeConsole second;
  terminal_.start(start(first));
  terminal_.start(start(second));
  EXPECT_TRUE(eventually([&] { return first.gone(); }));
  ASSERT_TRUE(second.emit("second"));
  EXPECT_TRUE(output_written("second"));

  ASSERT_TRUE(second.emit("unread"));
  // Waiting on the history instead of the outbox leaves "unread" queued, so end has a message to
  // drop.
  EXPECT_TRUE(eventually([&] { return terminal_.session()->get_history() == "secondunread"; }));
  terminal_.end();
  EXPECT_EQ(terminal_.session(), nullptr);
  EXPECT_TRUE(eventually([&] { return second.gone(); }));
  EXPECT_FALSE(test::write_one(outbox_)) << "output that waited goes with the terminal";
}

}  // namespace
}  // namespace quillon
