// The jobs over the X11 backend, on the sandbox's Xvfb with openbox, against X clients of the
// test started under different executable names.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "control/keyboard_jobs.h"
#include "control/window_jobs.h"
#include "platform/linux/x11_automation.h"
#include "support/eventually.h"
#include "support/stdout_capture.h"

extern char** environ;

namespace quillon {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using ::testing::HasSubstr;

// One running x_test_client, started as `name` through a symbolic link, and the lines it printed.
class TestClient {
 public:
  TestClient(const std::filesystem::path& dir, const std::string& name, const std::string& title,
             int x = 100, int y = 100, int width = 300, int height = 200) {
    auto link = dir / name;
    if (!std::filesystem::exists(link))
      std::filesystem::create_symlink(QUILLON_X_TEST_CLIENT, link);
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> args = {link.string(),
                                     "--title",
                                     title,
                                     "--x",
                                     std::to_string(x),
                                     "--y",
                                     std::to_string(y),
                                     "--width",
                                     std::to_string(width),
                                     "--height",
                                     std::to_string(height)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    reader_ = std::thread([this, fd = out[0]] {
      std::string partial;
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        partial.append(buf, static_cast<size_t>(n));
        for (size_t at; (at = partial.find('\n')) != std::string::npos; partial.erase(0, at + 1)) {
          std::lock_guard lock(mu_);
          lines_.push_back(partial.substr(0, at));
          cv_.notify_all();
        }
      }
      ::close(fd);
    });
    EXPECT_TRUE(wait_for([this](const std::string& l) {
      return std::sscanf(l.c_str(), "ready %u", &window_) == 1;
    }));
  }
  ~TestClient() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    reader_.join();
  }

  bool wait_for(const std::function<bool(const std::string&)>& match,
                std::chrono::milliseconds timeout = 30s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      for (; seen_ < lines_.size(); ++seen_) {
        if (match(lines_[seen_])) {
          ++seen_;
          return true;
        }
      }
      return false;
    });
  }
  bool wait_for_line(const std::string& line) {
    return wait_for([&](const std::string& l) { return l == line; });
  }
  // Lines printed since the last matched one.
  std::vector<std::string> unread() {
    std::lock_guard lock(mu_);
    return {lines_.begin() + static_cast<long>(seen_), lines_.end()};
  }
  bool alive() { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  unsigned window() const { return window_; }

 private:
  pid_t pid_ = -1;
  unsigned window_ = 0;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  size_t seen_ = 0;
};

std::string hex(std::string_view text) {
  std::string out;
  for (unsigned char c : text) out += fmt::format("{:02x}", c);
  return out;
}

class X11Jobs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("x11-jobs-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    clients_.clear();
    // The server drops a killed client's windows a moment after it ends; the next test must not
    // focus one of them by its name.
    EXPECT_TRUE(eventually([&] {
      auto apps = desktop_.running_apps();
      return apps && apps->empty();
    }));
    std::filesystem::remove_all(dir_);
  }
  TestClient& start(const std::string& name, const std::string& title, int x = 100, int y = 100,
                    int width = 300, int height = 200) {
    clients_.push_back(std::make_unique<TestClient>(dir_, name, title, x, y, width, height));
    return *clients_.back();
  }
  // Starts alpha (two windows), Terminal and beta and waits until the window manager lists them.
  void start_desktop() {
    start("alpha", "Alpha one", 10, 30, 101, 100);
    start("alpha", "Alpha two");
    start("Terminal", "Term");
    start("beta", "Beta");
    start("gamma", "");  // untitled: no application of the list
    ASSERT_TRUE(eventually([&] { return desktop_.running_apps()->size() == 4; }));
  }
  bool focus_and_wait(const std::string& name) {
    get_app_windows(name, desktop_);
    focus_app(name, desktop_);
    return eventually([&] {
      auto info = get_window_info(desktop_);
      return info && info->app_name == name;
    });
  }

  platform::X11Automation desktop_;
  std::filesystem::path dir_;
  std::vector<std::unique_ptr<TestClient>> clients_;
};

TEST_F(X11Jobs, WithoutAnActiveWindowThereIsNoWindowInfo) {
  EXPECT_EQ(get_window_info(desktop_), std::nullopt);
  EXPECT_TRUE(get_running_apps(desktop_).empty());
}

TEST_F(X11Jobs, RunningAppsListEachNameOnceWithTheActiveOneAndTerminalsMarked) {
  start_desktop();
  ASSERT_TRUE(focus_and_wait("beta"));
  EXPECT_EQ(get_running_apps(desktop_), (std::vector<RunningApp>{{"alpha", {}, false, false},
                                                                 {"Terminal", {}, false, true},
                                                                 {"beta", {}, true, false}}));
  EXPECT_EQ(get_app_windows("alpha", desktop_),
            (std::vector<WindowListItem>{{1, "Alpha one", false}, {2, "Alpha two", false}}));
  EXPECT_EQ(get_app_windows("ALPHA", desktop_).size(), 2u);
  EXPECT_TRUE(get_app_windows("alph", desktop_).empty());
}

TEST_F(X11Jobs, FocusAndGetWindowBringsTheFirstWindowForwardAndReportsItsCentre) {
  start_desktop();
  ASSERT_TRUE(focus_and_wait("beta"));
  test::StdoutCapture focus_capture;
  auto info = focus_and_get_window("ALPHA", desktop_);
  std::string out = focus_capture.stop();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->app_name, "alpha");
  EXPECT_EQ(info->window_title, "Alpha one");
  // The frame of the 101 x 100 client placed at (10, 30), with the window manager's decoration.
  EXPECT_EQ(info->x, 10);
  EXPECT_EQ(info->y, 30);
  EXPECT_GT(info->width, 101);
  EXPECT_GT(info->height, 100);
  EXPECT_THAT(out, HasSubstr(fmt::format(
                       "[SystemControl] App matched: 'alpha' == 'ALPHA'. Window at ({}, {}), "
                       "clicking center ({}, {})\n",
                       info->x, info->y, info->x + info->width / 2, info->y + info->height / 2)));

  test::StdoutCapture mismatch_capture;
  focus_and_get_window("gamma", desktop_);
  EXPECT_THAT(mismatch_capture.stop(),
              HasSubstr("[SystemControl] App mismatch: frontmost='alpha', target='gamma'. "
                        "Skipping click.\n"));
}

TEST_F(X11Jobs, FocusAppRestoresAMinimisedWindow) {
  auto& alpha = start("alpha", "Alpha one");
  start("beta", "Beta");
  ASSERT_TRUE(focus_and_wait("beta"));
  std::string minimise = "xdotool windowminimize --sync " + std::to_string(alpha.window());
  ASSERT_EQ(std::system(minimise.c_str()), 0);
  EXPECT_TRUE(focus_app("alpha", desktop_));
  EXPECT_TRUE(eventually([&] {
    auto info = get_window_info(desktop_);
    return info && info->app_name == "alpha";
  }));
  // No window of that name: nothing to do, which is no failure.
  EXPECT_TRUE(focus_app("nothing", desktop_));
}

TEST_F(X11Jobs, MaximiseAndResizeChangeTheGeometryTheClientSees) {
  auto& client = start("alpha", "Alpha one", 50, 60, 300, 200);
  ASSERT_TRUE(focus_and_wait("alpha"));
  test::StdoutCapture capture;
  maximize_window(desktop_);
  bool maximised = client.wait_for([](const std::string& l) {
    int w = 0, h = 0;
    return std::sscanf(l.c_str(), "configure %d %d", &w, &h) == 2 && w > 1800 && h > 900;
  });
  resize_window(640, 480, desktop_);
  bool resized = client.wait_for_line("configure 640 480");
  EXPECT_TRUE(eventually([&] {
    auto info = get_window_info(desktop_);
    return info && info->x == 0 && info->y == 0;
  }));
  EXPECT_EQ(capture.stop(), "MaximizeWindow result: true\nResizeWindow result: true\n");
  EXPECT_TRUE(maximised);
  EXPECT_TRUE(resized);
  test::StdoutCapture negative_capture;
  // A negative size goes to the window manager as it comes; what it makes of it is its own.
  resize_window(-5, 300, desktop_);
  EXPECT_EQ(negative_capture.stop(), "ResizeWindow result: true\n");
}

TEST_F(X11Jobs, WindowInfoCutsTheTitleTo255Characters) {
  std::string title;
  for (int i = 0; i < 300; ++i) title += "\u00e9";
  start("long", title);
  ASSERT_TRUE(focus_and_wait("long"));
  auto info = get_window_info(desktop_);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->window_title, title.substr(0, 255 * 2));
}

TEST_F(X11Jobs, QuitAppEndsExactlyTheProcessesOfThatName) {
  // Names of this run only: quitting reaches every process of the user, also outside the sandbox.
  std::string name = fmt::format("qa{}", ::getpid());
  auto& one = start(name, "one");
  auto& two = start(name, "two");
  auto& other = start(name + "bet", "three");
  test::StdoutCapture capture;
  quit_app(name.substr(0, name.size() - 1), desktop_);
  quit_app(name, desktop_);
  EXPECT_EQ(capture.stop(), "QuitApp result: false\nQuitApp result: true\n");
  EXPECT_TRUE(eventually([&] { return !one.alive() && !two.alive(); }));
  EXPECT_TRUE(other.alive());
}

TEST_F(X11Jobs, CloseWindowDeliversControlWToTheFocusedClient) {
  auto& client = start("alpha", "Alpha one");
  ASSERT_TRUE(focus_and_wait("alpha"));
  test::StdoutCapture capture;
  close_window(desktop_);
  EXPECT_EQ(capture.stop(), "CloseWindow result: true\n");
  for (const char* line :
       {"key press 0xffe3", "key press 0x77", "key release 0x77", "key release 0xffe3"})
    EXPECT_TRUE(client.wait_for_line(line)) << line;
}

TEST_F(X11Jobs, TypeTextAndEnterPastesTheWholeTextThenPressesReturnOnce) {
  auto& client = start("alpha", "Alpha one");
  ASSERT_TRUE(focus_and_wait("alpha"));
  std::string text = "it's \u2019quoted\u2019 \"x\"\nline 2\r\n\u00e9";
  test::StdoutCapture enter_capture;
  type_text_and_enter(text, desktop_);
  EXPECT_EQ(enter_capture.stop(), "TypeTextAndEnter result: true\n");
  EXPECT_TRUE(client.wait_for_line("paste " + hex(text)));
  EXPECT_TRUE(client.wait_for_line("key press 0xff0d"));
  EXPECT_TRUE(client.wait_for_line("key release 0xff0d"));
  std::this_thread::sleep_for(200ms);
  EXPECT_THAT(client.unread(), ::testing::Not(::testing::Contains("key press 0xff0d")));

  test::StdoutCapture type_capture;
  type_text("second", desktop_);
  EXPECT_EQ(type_capture.stop(), "TypeText result: true\n");
  EXPECT_TRUE(client.wait_for_line("paste " + hex("second")));
  std::this_thread::sleep_for(300ms);
  EXPECT_THAT(client.unread(), ::testing::Not(::testing::Contains("key press 0xff0d")));
}

TEST_F(X11Jobs, PressKeyPressesKnownNamesAndNothingForOthers) {
  auto& client = start("alpha", "Alpha one");
  ASSERT_TRUE(focus_and_wait("alpha"));
  test::StdoutCapture capture;
  press_key("ENTER", desktop_);
  press_key("delete", desktop_);
  press_key("f1", desktop_);
  press_key(" up", desktop_);
  EXPECT_EQ(capture.stop(),
            "PressKey result: true\nPressKey result: true\nPressKey result: false\n"
            "PressKey result: false\n");
  EXPECT_TRUE(client.wait_for_line("key press 0xff0d"));
  EXPECT_TRUE(client.wait_for_line("key release 0xff0d"));
  EXPECT_TRUE(client.wait_for_line("key press 0xff08"));
  EXPECT_TRUE(client.wait_for_line("key release 0xff08"));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(client.unread().empty());
}

}  // namespace
}  // namespace quillon
