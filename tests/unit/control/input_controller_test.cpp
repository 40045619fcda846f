// The input controller driven through a real input queue, seen by a recording X client on the
// test's own display.
#include "control/input_controller.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "control/input_keys.h"
#include "platform/clipboard.h"
#include "support/exit_while_used.h"
#include "support/run_program.h"
#include "support/stdout_capture.h"
#include "support/x_event_recorder.h"

namespace quillon {
namespace {

using Lines = std::vector<std::string>;

class InputControllerTest : public ::testing::Test {
 protected:
  InputControllerTest() {
    auto [tx, rx] = make_channel<InputEvent>(0);
    tx_ = std::move(tx);
    thread_ = std::thread(run_input_controller, std::move(rx));
  }

  ~InputControllerTest() override {
    tx_ = InputSender();  // the last sender: the controller ends
    thread_.join();
  }

  // Queues the events, then two moves to a corner as a marker, and answers what the X client
  // saw before the marker.
  Lines perform(const std::vector<InputEvent>& events) {
    for (const auto& e : events) tx_.try_send(e);
    tx_.try_send(input::MouseMove{1900, 1050});
    tx_.try_send(input::MouseMove{1901, 1050});
    Lines lines = recorder_.take_until("motion 1901,1050");
    EXPECT_FALSE(lines.empty()) << "the marker never came";
    while (!lines.empty() &&
           (lines.back() == "motion 1900,1050" || lines.back() == "motion 1901,1050"))
      lines.pop_back();
    return lines;
  }

  // Button lines without the pointer position.
  Lines buttons(const std::vector<InputEvent>& events) {
    Lines out;
    for (const auto& l : perform(events)) {
      if (l.rfind("motion", 0) == 0) continue;
      out.push_back(l.substr(0, l.rfind(' ')));
    }
    return out;
  }

  test::XEventRecorder recorder_;
  InputSender tx_;
  std::thread thread_;
};

TEST_F(InputControllerTest, MovesClicksPressesAndReleasesTheButtonsWhereAsked) {
  EXPECT_EQ(perform({input::MouseMove{640, 480}}), (Lines{"motion 640,480"}));
  EXPECT_EQ(perform({input::MouseClick{100, 200, "x"}}),
            (Lines{"motion 100,200", "press 1 100,200", "release 1 100,200"}));
  EXPECT_EQ(perform({input::MouseClick{300, 400, "Right"}, input::MouseClick{300, 400, "MIDDLE"},
                     input::MouseClick{300, 400, ""}}),
            (Lines{"motion 300,400", "press 3 300,400", "release 3 300,400", "motion 300,400",
                   "press 2 300,400", "release 2 300,400", "motion 300,400", "press 1 300,400",
                   "release 1 300,400"}));
  EXPECT_EQ(perform({input::MouseDown{10, 20, "left"}, input::MouseUp{500, 600, "left"}}),
            (Lines{"motion 10,20", "press 1 10,20", "motion 500,600", "release 1 500,600"}));
  // A position past the edge of the display stops at the edge.
  EXPECT_EQ(perform({input::MouseMove{5000, -20}}), (Lines{"motion 1919,0"}));
}

TEST_F(InputControllerTest, TheWheelTurnsAThirdOfTheDeltaInLinesAndAtLeastOne) {
  struct Case {
    std::int32_t delta_y;
    Lines buttons;
    std::string line;
  };
  const Lines down = {"press 5", "release 5"};
  const Lines up = {"press 4", "release 4"};
  const Lines down2 = {"press 5", "release 5", "press 5", "release 5"};
  const Lines up2 = {"press 4", "release 4", "press 4", "release 4"};
  for (const Case& c : {Case{5, down, "1"}, Case{-5, up, "-1"}, Case{6, down2, "2"},
                        Case{-7, up2, "-2"}, Case{2, down, "1"}, Case{-1, up, "-1"}}) {
    test::StdoutCapture printed;
    EXPECT_EQ(buttons({input::MouseScroll{0, c.delta_y}}), c.buttons) << c.delta_y;
    const std::string out = printed.stop();
    EXPECT_NE(
        out.find("[InputController] MouseScroll: delta_x=0, delta_y=" + std::to_string(c.delta_y) +
                 "\n[InputController] Scrolling vertical: " + c.line + " lines\n"),
        std::string::npos)
        << out;
  }
  test::StdoutCapture printed;
  EXPECT_EQ(buttons({input::MouseScroll{0, 0}}), Lines{});
  EXPECT_EQ(printed.stop().find("Scrolling vertical"), std::string::npos);
}

TEST_F(InputControllerTest, VerticalScrollingComesBeforeHorizontal) {
  test::StdoutCapture printed;
  EXPECT_EQ(buttons({input::MouseScroll{4, -7}, input::MouseScroll{-3, 0}}),
            (Lines{"press 4", "release 4", "press 4", "release 4", "press 7", "release 7",
                   "press 6", "release 6"}));
  EXPECT_NE(printed.stop().find("[InputController] MouseScroll: delta_x=4, delta_y=-7\n"
                                "[InputController] Scrolling vertical: -2 lines\n"
                                "[InputController] Scrolling horizontal: 1 lines\n"
                                "[InputController] MouseScroll: delta_x=-3, delta_y=0\n"
                                "[InputController] Scrolling horizontal: -1 lines\n"),
            std::string::npos);
}

TEST_F(InputControllerTest, KeysAndCombinations) {
  const Lines ctrl_c = {"key+ Control_L", "key+ c", "key- c", "key- Control_L"};
  for (const char* key : {"ctrl+c", "CTRL+c", "control+c", "ctrl+C"})
    EXPECT_EQ(perform({input::KeyPress{key}}), ctrl_c) << key;
  EXPECT_EQ(perform({input::KeyPress{"ctrl+Enter"}}),
            (Lines{"key+ Control_L", "key+ Return", "key- Return", "key- Control_L"}));
  EXPECT_EQ(perform({input::KeyPress{"cmd+a"}, input::KeyPress{"Option+d"}}),
            (Lines{"key+ Super_L", "key+ a", "key- a", "key- Super_L", "key+ Alt_L", "key+ d",
                   "key- d", "key- Alt_L"}));
  EXPECT_EQ(perform({input::KeyPress{"enter"}, input::KeyPress{"ENTER"}, input::KeyPress{"up"},
                     input::KeyPress{"Delete"}, input::KeyPress{"F12"}, input::KeyPress{"meta"}}),
            (Lines{"key+ Return", "key- Return", "key+ Return", "key- Return", "key+ Up", "key- Up",
                   "key+ Delete", "key- Delete", "key+ F12", "key- F12", "key+ Super_L",
                   "key- Super_L"}));
  test::StderrCapture errors;
  EXPECT_EQ(perform({input::KeyPress{"ctrl+\xc3\xa9"}, input::KeyPress{"hyper+a"},
                     input::KeyPress{"a"}, input::KeyPress{"ctrl+shift+t"},
                     input::KeyPress{"ctrl+ab"}, input::KeyPress{"+"}, input::KeyPress{""}}),
            Lines{});
  EXPECT_EQ(errors.stop(), "");
}

TEST_F(InputControllerTest, ACharacterWithNoKeyFailsAndHoldsNoModifier) {
  test::StderrCapture errors;
  EXPECT_EQ(perform({input::KeyPress{"ctrl+\x01"}, input::KeyPress{"shift+a"}}),
            (Lines{"key+ Shift_L", "key+ a", "key- a", "key- Shift_L"}));
  EXPECT_EQ(errors.stop(), "Input error: no key gives the character U+0001\n");
}

TEST_F(InputControllerTest, TypesAsciiInOrderWithShiftWhereNeeded) {
  EXPECT_EQ(perform({input::KeyType{"hi\nthere"}}),
            (Lines{"key+ h", "key- h", "key+ i", "key- i", "key+ Return", "key- Return", "key+ t",
                   "key- t", "key+ h", "key- h", "key+ e", "key- e", "key+ r", "key- r", "key+ e",
                   "key- e"}));
  EXPECT_EQ(recorder_.typed(), "hithere");
  EXPECT_EQ(perform({input::KeyType{"A!"}}),
            (Lines{"key+ Shift_L", "key+ a", "key- a", "key- Shift_L", "key+ Shift_L", "key+ 1",
                   "key- 1", "key- Shift_L"}));
  EXPECT_EQ(recorder_.typed(), "A!");
  EXPECT_EQ(perform({input::KeyType{"a\tb\r"}, input::KeyType{""}}),
            (Lines{"key+ a", "key- a", "key+ Tab", "key- Tab", "key+ b", "key- b", "key+ Return",
                   "key- Return"}));
}

TEST_F(InputControllerTest, ATextWithANulIsRefusedWhole) {
  // Typed or pasted: beyond ASCII the clipboard keeps what it held.
  ASSERT_TRUE(platform::set_clipboard_text("before").ok());
  for (const std::string& text : {std::string("ab\0c", 4), std::string("\xc3\xa9\0c", 4)}) {
    test::StderrCapture errors;
    EXPECT_EQ(perform({input::KeyType{text}}), Lines{});
    EXPECT_EQ(errors.stop(), "Input error: the text contained a null byte\n");
  }
  auto r = test::run_program({"xclip", "-o", "-selection", "clipboard"});
  EXPECT_EQ(r.out, "before");
}

TEST_F(InputControllerTest, TextBeyondAsciiIsPastedThroughTheClipboard) {
  const std::string text = "l'\xc3\xa9t\xc3\xa9 \xe2\x80\x98quoted\xe2\x80\x99 \xf0\x9f\x99\x82";
  test::StderrCapture errors;
  EXPECT_EQ(perform({input::KeyType{text}}),
            (Lines{"key+ Control_L", "key+ v", "key- v", "key- Control_L"}));
  EXPECT_EQ(errors.stop(), "");
  auto r = test::run_program({"xclip", "-o", "-selection", "clipboard"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, text);
}

TEST(HandleScroll, QueuesTheScrollOfEachDirection) {
  auto [tx, rx] = make_channel<InputEvent>(0);
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  struct Case {
    const char* direction;
    std::int32_t amount;
    input::MouseScroll scroll;
  };
  // The most negative amount has no negative of its own: the largest positive stands for it.
  for (const Case& c : {Case{"up", 7, {0, 7}}, Case{"down", 7, {0, -7}}, Case{"left", 7, {7, 0}},
                        Case{"right", 7, {-7, 0}}, Case{"down", kMin, {0, kMax}},
                        Case{"right", kMin, {kMax, 0}}, Case{"up", kMin, {0, kMin}}}) {
    handle_scroll(tx, c.direction, c.amount);
    InputEvent got;
    ASSERT_EQ(rx.try_receive(got), TryReceive::kValue) << c.direction << " " << c.amount;
    EXPECT_EQ(std::get<input::MouseScroll>(got), c.scroll) << c.direction << " " << c.amount;
  }
  test::StderrCapture errors;
  handle_scroll(tx, "Up", 7);
  EXPECT_EQ(errors.stop(), "Unknown scroll direction: Up\n");
  InputEvent none;
  EXPECT_EQ(rx.try_receive(none), TryReceive::kEmpty);
}

// The input thread goes on reading key names until the process ends, after main has returned.
TEST(InputKeys, TheKeyNamesOutliveTheInputThreadWhileTheProcessExits) {
  test::use_threadsafe_death_tests();
  EXPECT_EXIT(test::exit_while_used([] { (void)parse_key("PageDown"); }),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillon
