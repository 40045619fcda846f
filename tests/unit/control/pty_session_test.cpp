/*
 * Checks PtySession against a fake console over pipes and against a real zsh in a pseudo-terminal.
 * The pipe fixture emits bytes through test::PipeConsole and starts a session on its master. It
 * then watches output twice: as chunks arriving on the Receiver, and as the session's accumulated
 * history. The zsh fixture writes shell commands and finds their answers in the output with
 * regular expressions. Helpers poll with eventually and count entries under /proc/self to confirm
 * that threads, descriptors and the shell process are released when a session or receiver goes out
 * of scope.
 */
#include "control/pty_session.h"

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_pseudo_console.h"
#include "support/eventually.h"
#include "support/stdout_capture.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// Expected in place of each incomplete UTF-8 sequence, as the split-character test shows.
const std::string kReplacement = "\xEF\xBF\xBD";

// The next chunk, or nullopt once the channel has ended (or nothing came in time).
std::optional<std::string> next_chunk(Receiver<std::string>& rx) {
  std::string chunk;
  std::optional<std::string> got;
  // Stops polling on a value or on a closed channel; only a value sets got, so closed and timeout
  // both yield nullopt.
  eventually([&] {
    TryReceive r = rx.try_receive(chunk);
    if (r == TryReceive::kValue) got = chunk;
    return r != TryReceive::kEmpty;
  });
  return got;
}

bool channel_ended(Receiver<std::string>& rx) {
  return eventually([&] {
    std::string chunk;
    // Chunks still queued are received and discarded, so the channel counts as ended only after it
    // has been drained.
    return rx.try_receive(chunk) == TryReceive::kClosed;
  });
}

size_t entries(const char* dir) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    (void)e;
    ++n;
  }
  return n;
}
size_t thread_count() {
  // Each entry under /proc/self/task is one thread of this process.
  return entries("/proc/self/task");
}
size_t fd_count() {
  return entries("/proc/self/fd");
}

bool process_gone(pid_t pid) {
  // Signal 0 only checks that the pid exists; any error other than ESRCH, such as EPERM, counts as
  // still present.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

class PtySessionOverPipes : public ::testing::Test {
 protected:
  // With SIGPIPE ignored, a write to a pipe whose reader has closed fails with EPIPE instead of
  // killing the test process.
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }

  PtyStarted start() {
    auto started = PtySession::start(console_.master());
    if (!started) ADD_FAILURE() << started.error();
    return std::move(started).value();
  }
  // Emits one chunk and waits until the reader has taken it into the history.
  void emit_read(const std::string& text, PtySession& session) {
    std::string before = session.get_history();
    ASSERT_TRUE(console_.emit(text));
    // Comparing the whole history with before + text proves the chunk was appended in full, not
    // just read.
    ASSERT_TRUE(eventually([&] { return session.get_history() == before + text; })) << text;
  }

  test::PipeConsole console_;
};

TEST_F(PtySessionOverPipes, OutputComesInReadsOfAtMost4096Bytes) {
  std::string big(10000, 'x');
  ASSERT_TRUE(console_.emit(big));  // all of it waits before the first read
  auto [session, rx] = start();
  std::vector<size_t> sizes;
  size_t total = 0;
  while (total < big.size()) {
    auto chunk = next_chunk(rx);
    ASSERT_TRUE(chunk);
    sizes.push_back(chunk->size());
    total += chunk->size();
  }
  // 10000 bytes waiting before start give two full reads and a remainder: 10000 - 2 * 4096 = 1808.
  EXPECT_EQ(sizes, (std::vector<size_t>{4096, 4096, 1808}));
  EXPECT_EQ(session.get_history(), big);
}

TEST_F(PtySessionOverPipes, CharacterSplitBetweenReadsBecomesReplacementsInBoth) {
  auto [session, rx] = start();
  EXPECT_EQ(session.get_history(), "");
  ASSERT_TRUE(console_.emit("a\xE2\x82"));  // the first two bytes of U+20AC
  EXPECT_EQ(next_chunk(rx), "a" + kReplacement);
  ASSERT_TRUE(
      console_.emit("\xAC"
                    "b"));
  // Bytes are not carried across reads: the two leading bytes became one replacement, and the lone
  // continuation byte becomes another.
  EXPECT_EQ(next_chunk(rx), kReplacement + "b");
  EXPECT_EQ(session.get_history(), "a" + kReplacement + kReplacement + "b");
}

TEST_F(PtySessionOverPipes, HistoryKeepsTheNewest1000Chunks) {
  auto [session, rx] = start();
  std::string expected;
  for (int i = 1; i <= 1001; ++i) {
    std::string text = std::to_string(i) + ";";
    ASSERT_TRUE(console_.emit(text));
    ASSERT_EQ(next_chunk(rx), text);
    // Chunk 1 is the only one beyond the newest 1000 of 1001, so the expected history starts at
    // chunk 2.
    if (i >= 2) expected += text;
  }
  EXPECT_EQ(session.get_history(), expected);
}

TEST_F(PtySessionOverPipes, ReaderWaitsOnAFullChannelUntilTheConsumerTakesAChunk) {
  auto [session, rx] = start();
  // emit_read waits until each chunk is in the history, so by the end chunk 101 has been read
  // while 100 sit unreceived.
  for (int i = 1; i <= 101; ++i) emit_read("<" + std::to_string(i) + ">", session);
  // 100 chunks wait in the channel and the reader holds the 101st: it must not read on.
  ASSERT_TRUE(console_.emit("<102>"));
  // Gives a reader that wrongly went on reading time to put <102> into the history.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(session.get_history().find("<102>"), std::string::npos);

  // Taking one chunk frees a slot, so the reader can hand over <101> and read <102>.
  EXPECT_EQ(next_chunk(rx), "<1>");
  EXPECT_TRUE(eventually([&] { return session.get_history().ends_with("<101><102>"); }));
  for (int i = 2; i <= 102; ++i) EXPECT_EQ(next_chunk(rx), "<" + std::to_string(i) + ">");
}

TEST_F(PtySessionOverPipes, DroppingTheReceiverReleasesAReaderBlockedOnAFullChannel) {
  {
    auto [session, rx] = start();
    for (int i = 1; i <= 101; ++i) emit_read("<" + std::to_string(i) + ">", session);
  }
  // The reader blocked on a full channel must end once the receiver is dropped, releasing the
  // console's handles.
  EXPECT_TRUE(eventually([&] { return console_.gone(); }));
}

TEST_F(PtySessionOverPipes, InputNeverWaitsForTheTerminalAndArrivesWholeAndInOrder) {
  auto [session, rx] = start();
  // Far more than the terminal takes before the test reads: every call still returns at once,
  // and output goes on being read meanwhile.
  std::vector<std::string> inputs;
  std::string all;
  for (char c : {'a', 'b', 'c'}) {
    std::string input(1 << 20, c);
    // The appended index gives each 1 MiB input a distinct ending, so a reordering or truncation
    // shows in the comparison.
    input += std::to_string(inputs.size());
    inputs.push_back(input);
    all += input;
  }
  for (const auto& input : inputs) ASSERT_TRUE(session.write_input(input).ok());
  ASSERT_TRUE(console_.emit("still streaming"));
  EXPECT_EQ(next_chunk(rx), "still streaming");
  // 3 * (1048576 + 1) = 3145731 bytes must arrive as the three inputs concatenated in order.
  EXPECT_TRUE(console_.read_input(all.size()) == all);
}

TEST_F(PtySessionOverPipes, DroppingTheSessionEndsItsThreadsAtOnceAndSilently) {
  test::StderrCapture errors;
  auto started = start();
  // The receiver is moved out so that it outlives the session dropped below.
  Receiver<std::string> rx = std::move(started.output_rx);
  {
    PtySession session = std::move(started.session);
    emit_read("prompt$ ", session);
    // The writer is left waiting on a terminal that takes no more input, the reader on output.
    ASSERT_TRUE(session.write_input(std::string(1 << 20, 'x')).ok());
    ASSERT_TRUE(eventually([&] { return console_.input_full(); }));
  }
  // Nothing more is written or read, and the receiver is still there; the terminal's handles
  // go only with the threads that hold them.
  EXPECT_TRUE(eventually([&] { return console_.gone(); }));
  // A chunk read before the drop is still delivered, and only then does the channel close.
  EXPECT_EQ(next_chunk(rx), "prompt$ ");
  EXPECT_TRUE(channel_ended(rx));
  EXPECT_EQ(errors.stop(), "");
}

TEST_F(PtySessionOverPipes, EndOfOutputEndsTheSessionAndKeepsItsHistory) {
  test::StderrCapture errors;
  auto [session, rx] = start();
  // Input written twice in a row reaches the terminal whole and in order.
  ASSERT_TRUE(session.write_input("ls\n").ok());
  ASSERT_TRUE(session.write_input("pwd\n").ok());
  EXPECT_EQ(console_.read_input(7), "ls\npwd\n");

  emit_read("bye", session);
  console_.end_output();
  EXPECT_EQ(next_chunk(rx), "bye");
  EXPECT_TRUE(channel_ended(rx));
  EXPECT_TRUE(eventually([&] { return console_.gone(); }));  // the writer has ended too
  // After the writer has ended, write_input still reports success; the text is discarded.
  EXPECT_TRUE(session.write_input("goes nowhere").ok());
  EXPECT_EQ(session.get_history(), "bye");
  EXPECT_EQ(errors.stop(), "");
}

TEST_F(PtySessionOverPipes, ReaderFailuresAreReportedAndEndTheChannel) {
  struct Case {
    bool clone_fails;
    std::string line;
  };
  for (const Case& c : {Case{true, "Failed to clone PTY reader: no reader\n"},
                        Case{false, "PTY read error: broken terminal\n"}}) {
    test::PipeConsole console;
    if (c.clone_fails) {
      // A clone failure means no reader ever starts, while a read error ends a reader that did
      // start; either way one stderr line is expected.
      console.settings().clone_error = "no reader";
    } else {
      console.settings().read_error = "broken terminal";
    }
    test::StderrCapture errors;
    auto started = PtySession::start(console.master());
    ASSERT_TRUE(started.ok());
    auto& [session, rx] = started.value();
    console.end_output();
    EXPECT_TRUE(channel_ended(rx));
    EXPECT_EQ(errors.stop(), c.line);
    // Input has its own path, so it keeps working after the reader has failed.
    EXPECT_TRUE(session.write_input("still here").ok());
    EXPECT_EQ(console.read_input(10), "still here");
  }
}

TEST_F(PtySessionOverPipes, WriteFailuresAreReportedAndTheSessionGoesOn) {
  {
    test::PipeConsole console;
    console.settings().writer_error = "no writer";
    auto started = PtySession::start(console.master());
    ASSERT_TRUE(started.ok());
    // A writer that cannot be set up fails the write_input call itself, with the console's text.
    auto written = started->session.write_input("ls\n");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "no writer");
  }
  const std::string line = "[PTY] Write error: pipe write failed\n";
  test::StderrCapture errors;
  auto [session, rx] = start();
  console_.settings().fail_writes = true;
  ASSERT_TRUE(session.write_input("first").ok());
  ASSERT_TRUE(session.write_input("second").ok());
  // Write failures on the writer thread are not returned to the caller; each one is printed, so
  // the test waits for both to be counted.
  EXPECT_TRUE(eventually([&] { return console_.settings().failed_writes == 2; }));
  console_.settings().fail_writes = false;
  ASSERT_TRUE(session.write_input("third").ok());
  EXPECT_EQ(console_.read_input(5), "third");
  EXPECT_EQ(errors.stop(), line + line);
  emit_read("output goes on", session);
}

// The real shell in a real pseudo-terminal.
class PtySessionWithZsh : public ::testing::Test {
 protected:
  // Collects output into `seen` until it matches `pattern`; answers the first group.
  std::optional<std::string> wait_for(Receiver<std::string>& rx, const std::string& pattern) {
    std::regex re(pattern);
    std::smatch m;
    // seen_ accumulates across calls and is never cleared, so a pattern may match text that an
    // earlier call already consumed.
    bool found = eventually([&] {
      std::string chunk;
      while (rx.try_receive(chunk) == TryReceive::kValue) seen_ += chunk;
      return std::regex_search(seen_, m, re);
    });
    if (!found) {
      ADD_FAILURE() << "no match for " << pattern << " in: " << seen_;
      return std::nullopt;
    }
    // The first capture group when the pattern has one; otherwise the whole match.
    return m.size() > 1 ? m[1].str() : m[0].str();
  }

  pid_t shell_pid(PtySession& session, Receiver<std::string>& rx) {
    EXPECT_TRUE(session.write_input("echo \"PID=$$.\"\n").ok());
    // The trailing dot in the pattern ensures the whole number has arrived before it matches.
    auto pid = wait_for(rx, "PID=([0-9]+)\\.");
    // 0 signals that no pid was found, which fails the callers' ASSERT_GT.
    return pid ? static_cast<pid_t>(std::stoi(*pid)) : 0;
  }

  std::string seen_;
};

TEST_F(PtySessionWithZsh, ShellSeesA120By50XtermAndAnswersInput) {
  size_t threads_before = thread_count();
  auto started = PtySession::create();
  ASSERT_TRUE(started.ok()) << started.error();
  auto& [session, rx] = started.value();
  // The quotes keep the terminal's echo of the command from matching what it prints.
  ASSERT_TRUE(session.write_input("echo \"S=$(stty size).\"\n").ok());
  // stty size prints rows then columns, so 50 rows by 120 columns.
  EXPECT_EQ(wait_for(rx, "S=([0-9 ]+)\\."), "50 120");
  ASSERT_TRUE(session.write_input("echo \"T=$TERM.\" \"L=$LANG.\"\n").ok());
  EXPECT_EQ(wait_for(rx, "T=([^.$]+)\\."), "xterm-256color");
  EXPECT_EQ(wait_for(rx, "L=(ja_JP.UTF-8)"), "ja_JP.UTF-8");
  ASSERT_TRUE(session.write_input("echo \"hel\"\"lo\"\n").ok());
  // The leading newline demands hello at the start of a line; the echoed command contains
  // "hel""lo" instead.
  EXPECT_TRUE(wait_for(rx, "\nhello"));
  EXPECT_NE(session.get_history().find("hello"), std::string::npos);

  pid_t pid = shell_pid(session, rx);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(session.write_input("exit\n").ok());
  EXPECT_TRUE(channel_ended(rx));
  // The pid is gone only once the shell has exited and been reaped.
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  // The session still exists, but its threads have ended with the shell.
  EXPECT_TRUE(eventually([&] { return thread_count() <= threads_before; }));
}

TEST_F(PtySessionWithZsh, DroppingTheSessionHangsUpAndReapsTheShellAtOnce) {
  // A shell that ignores the hang-up is ended all the same.
  for (const std::string setup : {"", "trap '' HUP\n"}) {
    SCOPED_TRACE(setup);
    size_t threads_before = thread_count();
    size_t fds_before = fd_count();
    pid_t pid = 0;
    {
      auto started = PtySession::create();
      ASSERT_TRUE(started.ok()) << started.error();
      auto& [session, rx] = started.value();
      if (!setup.empty()) {
        ASSERT_TRUE(session.write_input(setup).ok());
      }
      pid = shell_pid(session, rx);
      ASSERT_GT(pid, 0);
    }
    // Gone means reaped: a zombie would still answer kill(pid, 0).
    EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
    // Counts must fall back to their values from before the session, for threads and for
    // descriptors alike.
    EXPECT_TRUE(eventually([&] { return thread_count() <= threads_before; }))
        << thread_count() << " threads, " << threads_before << " before";
    EXPECT_TRUE(eventually([&] { return fd_count() <= fds_before; }))
        << fd_count() << " descriptors, " << fds_before << " before";
  }
}

TEST_F(PtySessionWithZsh, NoZshOnTheSearchPathFailsToStart) {
  // getenv can return null; PATH is then restored as empty.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  char dir_template[] = "/tmp/quillon-empty-XXXXXX";
  // mkdtemp creates an empty directory; with it as the only PATH entry, the lookup for zsh fails.
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  ::setenv("PATH", dir_template, 1);
  size_t threads_before = thread_count();
  auto started = PtySession::create();
  ::setenv("PATH", old_path.c_str(), 1);
  ::rmdir(dir_template);
  ASSERT_FALSE(started.ok());
  // The error text names the program in quotes and gives the system's message for ENOENT.
  EXPECT_EQ(started.error(), "cannot start \"zsh\": No such file or directory");
  // A failed start must leave no thread behind.
  EXPECT_EQ(thread_count(), threads_before);
}

}  // namespace
}  // namespace quillon
