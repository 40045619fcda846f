/*
 * Checks new_uuid_v4_string output against the version 4 text form, and checks that format_uuid_v4
 * forces the version and variant bits over any 16 input bytes.
 */
#include "base/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace quillon {
namespace {

TEST(Uuid, FormIsVersion4LowerCaseHyphenated) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string id = new_uuid_v4_string();
    ASSERT_EQ(id.size(), 36u) << id;
    for (size_t k = 0; k < id.size(); ++k) {
      // Hyphens split the 32 hex digits into groups of 8, 4, 4, 4 and 12.
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        ASSERT_EQ(id[k], '-') << id;
      } else {
        ASSERT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'a' && id[k] <= 'f')) << id;
      }
    }
    ASSERT_EQ(id[14], '4') << id;
    // Variant bits 10 leave the first digit of the fourth group as 8, 9, a or b.
    ASSERT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(Uuid, VersionAndVariantBitsOverrideTheRandomBytes) {
  std::array<std::uint8_t, 16> ones;
  ones.fill(0xFF);
  // With all ones the version digit becomes 4, and the variant digit f with its top bits forced to
  // 10 becomes b; all zeros give 4 and 8.
  EXPECT_EQ(format_uuid_v4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  std::array<std::uint8_t, 16> zeros{};
  EXPECT_EQ(format_uuid_v4(zeros), "00000000-0000-4000-8000-000000000000");
}

}  // namespace
}  // namespace quillon
