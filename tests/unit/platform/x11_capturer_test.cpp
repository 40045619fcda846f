// The X11 capturer against the sandbox's Xvfb: the first poll gives the picture, later polls
// would block until something draws, and a changed or lost display is an error.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/screen_capture.h"
#include "support/eventually.h"
#include "support/run_program.h"

namespace quillon::platform {
namespace {

using namespace std::chrono_literals;

void set_root_colour(const std::string& colour) {
  auto r = test::run_program({"xsetroot", "-solid", colour});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// BGRA of the pixel at (x, y).
std::uint32_t pixel(const FrameView& f, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = f.data.data() + y * f.pitch + 4 * x;
  return static_cast<std::uint32_t>(p[0]) | (p[1] << 8) | (p[2] << 16);
}

// Polls until the capturer has a frame or an error to report.
PollResult poll_until_frame(ScreenCapturer& cap, FrameView& f, std::string& e) {
  PollResult r = PollResult::kWouldBlock;
  test::eventually([&] { return (r = cap.poll(f, e)) != PollResult::kWouldBlock; });
  return r;
}

// A white 200x100 window at (x, y), mapped over everything and drawn by the time this returns.
xcb_window_t map_white_window(xcb_connection_t* c, std::int16_t x, std::int16_t y) {
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t w = xcb_generate_id(c);
  const std::uint32_t values[] = {s->white_pixel, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, x, y, 200, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, w);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return w;
}

TEST(X11Capturer, FirstPollThenOnlyOnDamage) {
  set_root_colour("#102030");
  auto display = open_primary_display();
  ASSERT_TRUE(display) << display.error();
  EXPECT_EQ(display->rect.right - display->rect.left, 1920);
  auto cap = create_capturer(*display);
  ASSERT_TRUE(cap) << cap.error();
  ASSERT_EQ((*cap)->width(), 1920u);
  ASSERT_EQ((*cap)->height(), 1080u);

  FrameView f;
  std::string e;
  ASSERT_EQ((*cap)->poll(f, e), PollResult::kFrame) << e;
  EXPECT_EQ(f.width, 1920u);
  EXPECT_EQ(f.height, 1080u);
  EXPECT_EQ(f.pitch, capture_row_pitch(1920));
  EXPECT_EQ(pixel(f, 0, 0), 0x102030u);
  EXPECT_EQ(pixel(f, 1919, 1079), 0x102030u);

  // Nothing draws: every poll would block.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ((*cap)->poll(f, e), PollResult::kWouldBlock);
    std::this_thread::sleep_for(20ms);
  }

  set_root_colour("#405060");
  ASSERT_EQ(poll_until_frame(**cap, f, e), PollResult::kFrame) << e;
  EXPECT_EQ(pixel(f, 960, 540), 0x405060u);
  EXPECT_EQ(pixel(f, 1919, 1079), 0x405060u);
  EXPECT_EQ((*cap)->poll(f, e), PollResult::kWouldBlock);
}

// A frame says which rows were read anew, and every other row keeps the bytes it had.
TEST(X11Capturer, FrameSaysWhichRowsChanged) {
  set_root_colour("#203040");
  auto display = open_primary_display();
  ASSERT_TRUE(display);
  auto cap = create_capturer(*display);
  ASSERT_TRUE(cap) << cap.error();
  FrameView f;
  std::string e;
  ASSERT_EQ((*cap)->poll(f, e), PollResult::kFrame) << e;
  EXPECT_EQ(f.number, 1u);
  EXPECT_EQ(f.changed_top, 0u);
  EXPECT_EQ(f.changed_bottom, 1080u);
  const std::vector<std::uint8_t> before(f.data.data(), f.data.data() + f.pitch * f.height);

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  map_white_window(c, 700, 300);
  ASSERT_EQ(poll_until_frame(**cap, f, e), PollResult::kFrame) << e;
  EXPECT_EQ(f.number, 2u);
  EXPECT_LE(f.changed_top, 300u);
  EXPECT_GE(f.changed_bottom, 400u);
  EXPECT_LT(f.changed_bottom - f.changed_top, 1080u);
  EXPECT_EQ(pixel(f, 800, 350), 0xffffffu);
  for (std::uint32_t y = 0; y < f.height; ++y) {
    if (y >= f.changed_top && y < f.changed_bottom) continue;
    ASSERT_EQ(std::memcmp(f.data.data() + y * f.pitch, before.data() + y * f.pitch, f.pitch), 0)
        << y;
  }
  xcb_disconnect(c);
}

TEST(X11Capturer, DamageOutsideTheCapturedAreaIsNoFrame) {
  auto display = open_primary_display();
  ASSERT_TRUE(display);
  CaptureDisplay part{{0, 0, 640, 360}};
  auto cap = create_capturer(part);
  ASSERT_TRUE(cap) << cap.error();
  FrameView f;
  std::string e;
  ASSERT_EQ((*cap)->poll(f, e), PollResult::kFrame) << e;
  EXPECT_EQ(f.pitch, capture_row_pitch(640));
  // A window mapped in the bottom right corner damages only the area outside.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_window_t w = map_white_window(c, 1500, 900);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ((*cap)->poll(f, e), PollResult::kWouldBlock);
  // Moved into the captured area, it is a frame.
  const std::uint32_t pos[] = {100, 100};
  xcb_configure_window(c, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, pos);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  ASSERT_EQ(poll_until_frame(**cap, f, e), PollResult::kFrame) << e;
  EXPECT_EQ(pixel(f, 150, 150), 0xffffffu);
  xcb_disconnect(c);
}

// Xvfb cannot change its size, so the capturer is made for a rectangle other than the primary
// display's, as if the display had changed since; the next geometry event must then fail it.
TEST(X11Capturer, ChangedDisplayGeometryIsAnError) {
  CaptureDisplay stale{{0, 0, 1280, 720}};
  auto cap = create_capturer(stale);
  ASSERT_TRUE(cap) << cap.error();
  FrameView f;
  std::string e;
  ASSERT_EQ((*cap)->poll(f, e), PollResult::kFrame) << e;

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_configure_notify_event_t ev{};
  ev.response_type = XCB_CONFIGURE_NOTIFY;
  ev.event = s->root;
  ev.window = s->root;
  ev.width = 1920;
  ev.height = 1080;
  xcb_send_event(c, 0, s->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);

  ASSERT_EQ(poll_until_frame(**cap, f, e), PollResult::kError);
  EXPECT_NE(e.find("changed"), std::string::npos) << e;
}

// Starts a private X server on a free display number, tried again if it does not answer.
// -noreset: without it the server starts over when the probing client leaves, and a connection
// made meanwhile fails.
pid_t start_private_xvfb(std::string& display_name) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "320x240x24", "-nolisten",
               "tcp", "-noreset", "+extension", "DAMAGE", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // The server writes the number and its newline apart, and ends if the pipe has gone by the
    // second write: read up to the newline.
    std::string number;
    char digit;
    while (::read(fds[0], &digit, 1) == 1 && digit != '\n') number += digit;
    ::close(fds[0]);
    if (!number.empty()) {
      display_name = ":" + number;
      xcb_connection_t* c = xcb_connect(display_name.c_str(), nullptr);
      const bool ok = xcb_connection_has_error(c) == 0;
      xcb_disconnect(c);
      if (ok) return pid;
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  return -1;
}

TEST(X11Capturer, LostDisplayIsAnError) {
  std::string name;
  const pid_t pid = start_private_xvfb(name);
  ASSERT_GT(pid, 0);
  // The private server is taken away however the test ends, or the sandbox would wait for it.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } reaper{pid};
  const std::string saved = std::getenv("DISPLAY");
  ::setenv("DISPLAY", name.c_str(), 1);
  auto display = open_primary_display();
  auto cap = display ? create_capturer(*display)
                     : Result<std::unique_ptr<ScreenCapturer>>(err(display.error()));
  ::setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_TRUE(cap) << cap.error();
  EXPECT_EQ((*cap)->width(), 320u);
  FrameView f;
  std::string e;
  ASSERT_EQ((*cap)->poll(f, e), PollResult::kFrame) << e;

  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  reaper.pid = -1;
  EXPECT_EQ(poll_until_frame(**cap, f, e), PollResult::kError);
  EXPECT_FALSE(e.empty());
}

}  // namespace
}  // namespace quillon::platform
