// The XTest injector's own promises, seen by a recording X client: keys that the keyboard map
// lacks, keys left pressed when the injector goes, and the bound on wheel clicks.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/input_injector.h"
#include "platform/keysyms.h"
#include "support/x_event_recorder.h"

namespace quillon::platform {
namespace {

using Lines = std::vector<std::string>;

TEST(XTestInput, AKeysymMissingFromTheMapIsBoundToASpareKey) {
  test::XEventRecorder recorder;
  auto injector = open_input_injector();
  ASSERT_TRUE(injector.ok()) << injector.error();
  constexpr std::uint32_t kAMacron = 0x1000100;  // U+0100, on no key of the US map
  EXPECT_FALSE((*injector)->has_key(kAMacron));
  ASSERT_TRUE((*injector)->key(kAMacron, true).ok());
  ASSERT_TRUE((*injector)->key(kAMacron, false).ok());
  EXPECT_EQ(recorder.take_until("key- 0x1000100"), (Lines{"key+ 0x1000100", "key- 0x1000100"}));
}

TEST(XTestInput, KeysStillPressedAreReleasedWhenTheInjectorGoes) {
  test::XEventRecorder recorder;
  {
    auto injector = open_input_injector();
    ASSERT_TRUE(injector.ok()) << injector.error();
    ASSERT_TRUE((*injector)->key(keysym::kControlL, true).ok());
    ASSERT_TRUE((*injector)->key(keysym::kShiftL, true).ok());
    ASSERT_TRUE((*injector)->key(keysym::kShiftL, false).ok());
  }
  EXPECT_EQ(recorder.take_until("key- Control_L"),
            (Lines{"key+ Control_L", "key+ Shift_L", "key- Shift_L", "key- Control_L"}));
}

TEST(XTestInput, OneWheelTurnSendsAtMostTheCapOfClicksEachWay) {
  test::XEventRecorder recorder;
  auto injector = open_input_injector();
  ASSERT_TRUE(injector.ok()) << injector.error();
  ASSERT_TRUE((*injector)
                  ->wheel(std::numeric_limits<std::int32_t>::min(),
                          std::numeric_limits<std::int32_t>::max())
                  .ok());
  ASSERT_TRUE((*injector)->move_to(7, 7).ok());
  Lines want;
  for (const char* b : {"5", "7"}) {
    for (int i = 0; i < kMaxWheelClicks; ++i) {
      want.push_back(std::string("press ") + b);
      want.push_back(std::string("release ") + b);
    }
  }
  want.push_back("motion 7,7");
  Lines got = recorder.take_until("motion 7,7");
  for (auto& l : got) l = l.substr(0, l.find(' ', l.find(' ') + 1));  // no position
  EXPECT_EQ(got, want);
}

TEST(XTestInput, TypingRefusesWhatItCannotTypeBeforeTypingAnything) {
  auto injector = open_input_injector();
  ASSERT_TRUE(injector.ok()) << injector.error();
  auto nul = (*injector)->type_text(std::string("ab\0c", 4));
  EXPECT_EQ(nul.error(), "the text contained a null byte");
  EXPECT_FALSE((*injector)->type_text("ab\x01").ok());
}

}  // namespace
}  // namespace quillon::platform
