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
      {"/home/me", "/home"}, {"/home/me/", "/home"}, {"/home", "/"},  {"/", std::nullopt},
      {"//", std::nullopt},  {"", std::nullopt},     {"docs", ""},    {"a/b/.", "a"},
      {"./docs", "."},       {"a//b", "a"},          {"/a/..", "/a"}, {"~x", ""},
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

TEST(WholeUtf8Prefix, StopsBeforeACharacterThatTheCutSplit) {
  const std::pair<std::string, size_t> cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\xC3", 1},
      {"a\xC3\xA9", 3},
      {"\xE2\x82", 0},
      {"x\xE2\x82\xAC", 4},
      {"\xF0\x9F\x98", 0},
      {"\xF0\x9F\x98\x80", 4},
      {"\x80\x80\x80\x80", 4},  // not UTF-8 at all: left to the repair
      {"a\xFF", 2},
  };
  for (const auto& [bytes, n] : cases) EXPECT_EQ(whole_utf8_prefix(bytes), n) << bytes;
}

// Real commands: what is kept of each stream, where it is cut, and the note at the end.
TEST(CommandOutput, KeepsTheFirstMebibyteOfEachStreamAndEndsWithTheNote) {
  const std::string note(kOutputCutNote);
  const size_t keep = kKeptCommandOutputBytes;

  auto exact = shell_result(run_shell_command("head -c 1048576 /dev/zero | tr '\\0' a"));
  EXPECT_EQ(exact.output, std::string(keep, 'a'));

  auto both = run_shell_command(
      "head -c 3000000 /dev/zero | tr '\\0' a; head -c 2000000 /dev/zero | tr '\\0' b >&2; exit 3");
  ASSERT_TRUE(both.ok());
  EXPECT_TRUE(both->out_cut && both->err_cut);
  auto shell = shell_result(both);
  EXPECT_EQ(shell.output, std::string(keep, 'a') + "\n" + std::string(keep, 'b') + note);
  EXPECT_FALSE(shell.success);
  EXPECT_EQ(saved_command_output(*both), std::string(keep, 'a') + std::string(keep, 'b') + note);

  // 349,525 times "é\n" fill all but the last kept byte, which is the first half of an "é".
  auto split = shell_result(run_shell_command("yes é | head -c 3000000; echo e >&2"));
  std::string pairs;
  for (int i = 0; i < 349525; ++i) pairs += "é\n";
  EXPECT_EQ(split.output, pairs + "\ne\n" + note);
  EXPECT_TRUE(split.success);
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
