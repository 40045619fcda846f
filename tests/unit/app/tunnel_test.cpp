/*
 * Runs Tunnel against the cloudflared program in the tests' support folder, which the fixture puts
 * first on PATH and points at files in a fresh directory, where it records its arguments and
 * stdout target and from which it takes the lines it prints. The tests check that start launches
 * the client once and that lines naming a tunnel address are stored and raised as tunnel_started
 * events whose QR code holds the wss address and token. They also check that stop ends the client
 * and clears what was stored, and that lines read after a stop no longer count. Further tests
 * cover where the client is looked for, its install path, and find_tunnel_url.
 */
#include "app/tunnel.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/cloudflared_locator.h"
#include "fakes/fake_desktop_events.h"
#include "protocol/protocol.h"
#include "support/eventually.h"
#include "support/run_program.h"
#include "support/stdout_capture.h"
#include "support/test_files.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kToken = "5f0c2a9e-8d4b-4c1e-9a7f-3b6d2e1c0f98";

using test::eventually;
using test::read_file;
using test::write_file;

// The child is gone once it has ended and its reader has reaped it.
bool process_gone(std::uint32_t pid) {
  // Signal 0 only probes for the process; an ended child that is not yet reaped still exists, so
  // only ESRCH shows it was reaped.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

std::string qr_text(const std::string& base64_png, const fs::path& dir) {
  // The QR code arrives as base64 text; the system base64 tool turns it back into PNG bytes for
  // zbarimg.
  auto png = test::run_program({"base64", "-d"}, base64_png);
  fs::path file = dir / "qr.png";
  write_file(file, png.out);
  auto r = test::run_program({"zbarimg", "--quiet", "--raw", "-Sbinary", file.string()});
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

std::string url_of(const std::string& payload) {
  const std::string key = "{\"url\":\"";
  if (payload.rfind(key, 0) != 0) return {};
  return payload.substr(key.size(), payload.find('"', key.size()) - key.size());
}

class TunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::fresh_test_dir();
    // Both are restored in TearDown, since every test here rewrites PATH or relies on the moved
    // data folder.
    saved_path_ = std::getenv("PATH");
    saved_data_ = std::getenv("XDG_DATA_HOME");
    // Moves the install folder into the test directory, so an installed client exists only where a
    // test puts one.
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    use_path(support_dir() + ":" + saved_path_);
    // The client's arguments land in args_file, where its stdout points is written to "stdout",
    // and "lines" holds what it prints; an empty lines file means it prints nothing unless a test
    // fills it.
    setenv("CLOUDFLARED_ARGS_FILE", args_file().c_str(), 1);
    setenv("CLOUDFLARED_STDOUT_FILE", (dir_ / "stdout").c_str(), 1);
    setenv("CLOUDFLARED_STDERR_FILE", (dir_ / "lines").c_str(), 1);
    write_file(dir_ / "lines", "");
    // The program's log output is captured into a file so tests can search it.
    capture_ = std::make_unique<test::StdoutCapture>((dir_ / "log").string());
  }

  void TearDown() override {
    // Stopping first, while the log is still captured, keeps a client started by a test from
    // outliving it.
    tunnel_->stop();
    capture_.reset();
    setenv("PATH", saved_path_.c_str(), 1);
    setenv("XDG_DATA_HOME", saved_data_.c_str(), 1);
    for (const char* v : {"CLOUDFLARED_ARGS_FILE", "CLOUDFLARED_STDOUT_FILE",
                          "CLOUDFLARED_STDERR_FILE", "CLOUDFLARED_STAY"})
      unsetenv(v);
  }

  static std::string support_dir() {
    return std::string(std::getenv("QUILLON_SOURCE_DIR")) + "/tests/support";
  }
  static void use_path(const std::string& path) { setenv("PATH", path.c_str(), 1); }
  fs::path args_file() const { return dir_ / "args"; }
  std::string log() const { return capture_->text(); }
  // 0 stands for no recorded child.
  std::uint32_t pid() const {
    return static_cast<std::uint32_t>(tunnel_->process_id().value_or(0));
  }

  fs::path dir_;
  std::string saved_path_, saved_data_;
  // The token goes into the QR text after the address and must never reach the log.
  std::shared_ptr<Tunnel> tunnel_ = std::make_shared<Tunnel>(kToken);
  std::shared_ptr<test::FakeDesktopEvents> events_ = std::make_shared<test::FakeDesktopEvents>();
  std::unique_ptr<test::StdoutCapture> capture_;
};

TEST_F(TunnelTest, StartsTheClientOnceAndStopEndsItAndClearsBothFields) {
  // Keeps the client running after its lines, so stop has a live process to end.
  setenv("CLOUDFLARED_STAY", "1", 1);
  write_file(dir_ / "lines", "INF |  https://calm-river.trycloudflare.com  |\n");
  ASSERT_TRUE(tunnel_->start(events_).ok());
  ASSERT_TRUE(events_->wait_for(1));
  // One argument per line: the client is told to forward to local port 9876.
  EXPECT_EQ(read_file(args_file()), "tunnel\n--url\nhttp://localhost:9876\n");
  // The client's stdout is sent to /dev/null.
  EXPECT_EQ(read_file(dir_ / "stdout"), "/dev/null\n");
  std::uint32_t child = pid();
  ASSERT_NE(child, 0u);
  ASSERT_TRUE(tunnel_->info().has_value());

  // A second start is refused before anything is looked up: a "which" that leaves a mark
  // stands first on the PATH.
  write_file(dir_ / "bin/which", "#!/bin/sh\n: > \"" + (dir_ / "which-ran").string() + "\"\n");
  fs::permissions(dir_ / "bin/which", fs::perms::owner_all);
  use_path((dir_ / "bin").string() + ":" + support_dir() + ":" + saved_path_);
  auto again = tunnel_->start(events_);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Tunnel is already running");
  // No mark means "which" never ran, so the refusal came before any lookup.
  EXPECT_FALSE(fs::exists(dir_ / "which-ran"));

  tunnel_->stop();
  EXPECT_FALSE(tunnel_->process_id().has_value());
  EXPECT_FALSE(tunnel_->info().has_value());
  EXPECT_TRUE(eventually([&] { return process_gone(child); }));
  tunnel_->stop();  // nothing left to stop: no second line
  std::string text = log();
  // find equal to rfind means at most one "Tunnel stopped" line, so the second stop logged
  // nothing.
  EXPECT_EQ(text.find("Tunnel stopped\n"), text.rfind("Tunnel stopped\n"));
  EXPECT_NE(text.find("Tunnel stopped\n"), std::string::npos);
}

TEST_F(TunnelTest, EveryLineThatNamesAnAddressIsStoredAndRaised) {
  struct Line {
    std::string text;
    std::string url;  // empty: no address
  };
  const std::vector<Line> lines = {
      {"2026-01-01T00:00:00Z INF |  https://calm-river.trycloudflare.com  |",
       "https://calm-river.trycloudflare.com"},
      {"INF see https://developers.example.com/docs for more", ""},
      {"INF calm-river.trycloudflare.com without a scheme", ""},
      {"x.trycloudflare.com then https://named.cfargotunnel.com/path",
       "https://named.cfargotunnel.com"},
      {"https://first.trycloudflare.com and https://second.trycloudflare.com",
       "https://first.trycloudflare.com"},
      {"https://crlf-line.trycloudflare.com\r", "https://crlf-line.trycloudflare.com"},
      {"\xff\xfe https://not-utf8.trycloudflare.com", ""},
      {"https://odd name.trycloudflare.com", "https://odd name.trycloudflare.com"},
      {"https://twice.trycloudflare.com", "https://twice.trycloudflare.com"},
      {"https://twice.trycloudflare.com", "https://twice.trycloudflare.com"},
  };
  std::string script;
  std::vector<std::string> expected;
  for (const auto& l : lines) {
    script += l.text + "\n";
    if (!l.url.empty()) expected.push_back(l.url);
  }
  // The last line has no newline and must still be read once the client ends.
  script += "https://no-newline-at-end.trycloudflare.com";
  expected.push_back("https://no-newline-at-end.trycloudflare.com");
  write_file(dir_ / "lines", script);

  ASSERT_TRUE(tunnel_->start(events_).ok());
  std::uint32_t child = pid();
  // Without CLOUDFLARED_STAY the client ends after its lines, so once it is reaped every line has
  // been handled.
  ASSERT_TRUE(eventually([&] { return process_gone(child); }));  // exited by itself, reaped

  auto raised = events_->events();
  std::vector<std::string> urls;
  for (const auto& e : raised) {
    EXPECT_EQ(e.name, "tunnel_started");
    urls.push_back(url_of(e.payload));
  }
  EXPECT_EQ(urls, expected);
  ASSERT_FALSE(raised.empty());
  // The QR code's base64 runs to the payload's end less 2 bytes, its closing quote and brace; 11
  // is the length of the "qr_code":" key.
  EXPECT_EQ(qr_text(raised[0].payload.substr(raised[0].payload.find("\"qr_code\":\"") + 11,
                                             raised[0].payload.size() - 2 -
                                                 (raised[0].payload.find("\"qr_code\":\"") + 11)),
                    dir_),
            std::string("wss://calm-river.trycloudflare.com:") + kToken);

  // The client ended by itself: the last address stays, and so does the recorded child.
  auto info = tunnel_->info();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->url, expected.back());
  // The stored info serialises to exactly the payload of the last event.
  EXPECT_EQ(to_json_text(*info), raised.back().payload);
  EXPECT_EQ(tunnel_->start(events_).error(), "Tunnel is already running");

  std::string text = log();
  // The carriage return is gone from the logged client line.
  EXPECT_NE(text.find("cloudflared: https://crlf-line.trycloudflare.com\n"), std::string::npos);
  // The line that is not UTF-8 is not logged at all.
  EXPECT_EQ(text.find("not-utf8"), std::string::npos);
  EXPECT_NE(text.find("cloudflared: INF see https://developers.example.com/docs for more\n"),
            std::string::npos);
  EXPECT_NE(text.find("Tunnel URL found: https://named.cfargotunnel.com\n"), std::string::npos);
  EXPECT_NE(
      text.find("QR code generated successfully\ntunnel_started event emitted successfully\n"),
      std::string::npos);
  // The token, though in every QR code, appears nowhere in the log.
  EXPECT_EQ(text.find(kToken), std::string::npos);
}

TEST_F(TunnelTest, LinesOfAStoppedClientNoLongerNameTheTunnel) {
  // Far more address lines than the reader handles before the stop (each costs a QR code): the
  // ones still on their way are read after the client was killed.
  setenv("CLOUDFLARED_STAY", "1", 1);
  std::string script;
  // Each address line costs a QR code, so most of the 3000 are still unread when stop runs.
  for (int i = 0; i < 3000; ++i)
    script += "INF |  https://old-" + std::to_string(i) + ".trycloudflare.com  |\n";
  write_file(dir_ / "lines", script);
  ASSERT_TRUE(tunnel_->start(events_).ok());
  std::uint32_t child = pid();
  ASSERT_TRUE(events_->wait_for(1));

  tunnel_->stop();
  // Events raised up to the stop; none may follow it.
  const size_t raised = events_->events().size();
  ASSERT_TRUE(eventually([&] { return process_gone(child); }, 60s));  // every line handled
  EXPECT_EQ(events_->events().size(), raised);
  EXPECT_FALSE(tunnel_->info().has_value());
  // The late lines were there, and still logged as the client's output.
  std::string text = log();
  size_t stopped = text.find("Tunnel stopped\n");
  ASSERT_NE(stopped, std::string::npos);
  // Client lines read after the stop are still logged, but none is taken as an address.
  EXPECT_GT(text.find("cloudflared: INF |  https://old-2999.trycloudflare.com  |\n"), stopped);
  EXPECT_EQ(text.find("Tunnel URL found: ", stopped), std::string::npos);
}

TEST_F(TunnelTest, LooksOnThePathThenInTheInstallFolder) {
  // On the PATH: found by name.
  EXPECT_TRUE(check_cloudflared());
  EXPECT_EQ(get_cloudflared_status(),
            R"({"installed":true,"is_system":true,"is_local":false,"path":"cloudflared"})");

  // No "which" at all, nothing installed.
  use_path((dir_ / "empty").string());
  EXPECT_FALSE(check_cloudflared());
  EXPECT_EQ(get_cloudflared_status(),
            R"({"installed":false,"is_system":false,"is_local":false,"path":null})");
  EXPECT_EQ(tunnel_->start(events_).error(), "cloudflared is not installed");

  // Installed: the full install path is started.
  fs::path installed = dir_ / "data/Lumora/cloudflared";
  // The path sits under XDG_DATA_HOME, which the fixture moved into the test directory.
  EXPECT_EQ(cloudflared_install_path(), installed.string());
  fs::create_directories(installed.parent_path());
  fs::copy_file(support_dir() + "/cloudflared", installed);
  EXPECT_TRUE(check_cloudflared());
  EXPECT_EQ(get_cloudflared_status(),
            R"({"installed":true,"is_system":false,"is_local":true,"path":")" + installed.string() +
                "\"}");
  ASSERT_TRUE(tunnel_->start(events_).ok());
  EXPECT_TRUE(eventually([&] { return fs::exists(args_file()); }));
  EXPECT_EQ(read_file(args_file()), "tunnel\n--url\nhttp://localhost:9876\n");
  tunnel_->stop();

  // A file that cannot be run: the system's reason, and nothing recorded.
  fs::permissions(installed, fs::perms::owner_read | fs::perms::owner_write);
  auto r = tunnel_->start(events_);
  EXPECT_EQ(r.error(), "Failed to start cloudflared: Permission denied");
  EXPECT_FALSE(tunnel_->process_id().has_value());
}

TEST(CloudflaredInstallPath, FollowsTheDataFolderThenHomeThenThePasswordDatabase) {
  std::string saved_home = std::getenv("HOME"), saved_data = std::getenv("XDG_DATA_HOME");
  setenv("XDG_DATA_HOME", "/data/here", 1);
  EXPECT_EQ(cloudflared_install_path(), "/data/here/Lumora/cloudflared");
  // A relative XDG_DATA_HOME is ignored and HOME/.local/share used instead.
  setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: not used
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(cloudflared_install_path(), "/home/someone/.local/share/Lumora/cloudflared");
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  // With neither variable set, the home folder comes from the current user's password database
  // entry.
  EXPECT_EQ(cloudflared_install_path(),
            std::string(::getpwuid(::getuid())->pw_dir) + "/.local/share/Lumora/cloudflared");
  setenv("HOME", saved_home.c_str(), 1);
  setenv("XDG_DATA_HOME", saved_data.c_str(), 1);
}

TEST(TunnelUrl, NeedsTheSchemeBeforeTheSuffix) {
  // Only the first occurrence of a suffix counts.
  EXPECT_EQ(find_tunnel_url("a.trycloudflare.com https://b.trycloudflare.com"), std::nullopt);
  // A space inside the host is kept as part of the address.
  EXPECT_EQ(find_tunnel_url("https://x .trycloudflare.com"), "https://x .trycloudflare.com");
  // A scheme that comes after the suffix does not count.
  EXPECT_EQ(find_tunnel_url(".trycloudflare.com https://"), std::nullopt);
  EXPECT_EQ(find_tunnel_url(""), std::nullopt);
}

}  // namespace
}  // namespace quillon
