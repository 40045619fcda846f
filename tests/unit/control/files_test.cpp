#include "control/files.h"

#include <gtest/gtest.h>

#include "base/duration.h"

namespace quillon {
namespace {

TEST(ParentPath, FollowsPosixPathRules) {
  struct Case {
    std::string path;
    std::optional<std::string> parent;
  };
  const Case cases[] = {
      {"/home/me", "/home"},   {"/home/me/", "/home"}, {"/home", "/"},  {"/", std::nullopt},
      {"//", std::nullopt},    {"", std::nullopt},     {"docs", ""},    {"a/b/.", "a"},
      {"./docs", "."},         {"a//b", "a"},          {"/a/..", "/a"}, {"~x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parent_path(c.path), c.parent) << c.path;
}

TEST(CompareFileEntries, ParentThenFoldersThenNamesLowerCased) {
  FileEntry up{"..", "/", true, std::nullopt};
  FileEntry alpha{"alpha", "", true, std::nullopt}, zeta{"Zeta", "", true, std::nullopt};
  FileEntry a{"A.txt", "", false, 1}, b{"b.txt", "", false, 1};
  std::vector<FileEntry> v{b, zeta, a, alpha, up};
  std::stable_sort(v.begin(), v.end(), compare_file_entries);
  std::vector<std::string> names;
  for (auto& e : v) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"..", "alpha", "Zeta", "A.txt", "b.txt"}));
}

TEST(ShellResult, JoinsTheStreamsAsThePhoneExpects) {
  using platform::ChildOutput;
  EXPECT_EQ(shell_result(ChildOutput{0, "x", ""}).output, "x");
  EXPECT_EQ(shell_result(ChildOutput{0, "x\n", "y\n"}).output, "x\n\ny\n");
  EXPECT_EQ(shell_result(ChildOutput{0, "", "e"}).output, "e");
  EXPECT_FALSE(shell_result(ChildOutput{1, "", ""}).success);
  auto failed = shell_result(Result<ChildOutput>(err("boom")));
  EXPECT_EQ(failed.output, "Failed to execute: boom");
  EXPECT_FALSE(failed.success);
}

TEST(FormatDuration, OneUnitWithTrailingZerosDropped) {
  using std::chrono::nanoseconds;
  EXPECT_EQ(format_duration(nanoseconds(1'500'000'000)), "1.5s");
  EXPECT_EQ(format_duration(nanoseconds(2'000'000)), "2ms");
  EXPECT_EQ(format_duration(nanoseconds(153'400)), "153.4\xC2\xB5s");
  EXPECT_EQ(format_duration(nanoseconds(999)), "999ns");
  EXPECT_EQ(format_duration(nanoseconds(1'000'000'001)), "1.000000001s");
  EXPECT_EQ(format_duration(nanoseconds(0)), "0ns");
}

}  // namespace
}  // namespace quillon
