#include "base/utf8.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

struct RepairCase {
  std::string in;
  std::string out;
};

TEST(Utf8, RepairReplacesEachMaximalInvalidSequence) {
  const std::string R = "\xEF\xBF\xBD";
  const RepairCase cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xFF", R},
      {"a\xC3", "a" + R},                   // truncated two-byte form
      {"\xE2\x82", R},                      // truncated three-byte form: one unit
      {"\xED\xA0\x80", R + R + R},          // a surrogate: each byte on its own
      {"\xC0\xAF", R + R},                  // overlong
      {"\xF4\x90\x80\x80", R + R + R + R},  // past U+10FFFF
      {"\xF0\x9F\x98\x80x", "\xF0\x9F\x98\x80x"},
  };
  for (const auto& c : cases) EXPECT_EQ(repair_utf8(c.in), c.out);
}

TEST(Utf8, FloorBoundaryNeverSplitsACharacter) {
  std::string s = "ab\xE3\x81\x82";  // a, b, U+3042
  EXPECT_EQ(utf8_floor_boundary(s, 2), 2u);
  EXPECT_EQ(utf8_floor_boundary(s, 3), 2u);
  EXPECT_EQ(utf8_floor_boundary(s, 4), 2u);
  EXPECT_EQ(utf8_floor_boundary(s, 5), 5u);
  EXPECT_EQ(utf8_floor_boundary(s, 99), 5u);
}

TEST(Utf8, LowerCaseUsesTheFullMapping) {
  EXPECT_EQ(unicode_lower("ABC def"), "abc def");
  EXPECT_EQ(unicode_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
  EXPECT_EQ(unicode_lower("\xC4\xB0"), "i\xCC\x87");                   // İ
  EXPECT_EQ(unicode_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"),         // ΟΔΟΣ
            "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");                       // final sigma
  EXPECT_EQ(unicode_lower("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");    // ΣΑ
  EXPECT_EQ(unicode_lower("\xD0\x96"), "\xD0\xB6");                    // Ж
}

}  // namespace
}  // namespace quillon
