#include "platform/windows/powershell.h"

#include <gtest/gtest.h>

#include "support/standin.h"

namespace quillon::platform {
namespace {

TEST(EscapeSingleQuotes, DoublesEveryQuoteCharacterAndNothingElse) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain \"double\" `tick` $x", "plain \"double\" `tick` $x"},
      {"it's", "it''s"},
      {"''", "''''"},
      {"\u2018a\u2019b\u201ac\u201bd", "\u2018\u2018a\u2019\u2019b\u201a\u201ac\u201b\u201bd"},
      // Neighbours of the quote characters stay single.
      {"\u2017\u201c\u00b4", "\u2017\u201c\u00b4"},
      {"Bob\u2019s\nline", "Bob\u2019\u2019s\nline"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_single_quotes(c.in), c.out) << c.in;
}

TEST(RunPowershell, PassesTheScriptAsOneArgumentWhateverItHoldsAndReportsTheExitCode) {
  test::Standin standin;
  // Empty, blanks and quotes, backslashes before a quote and at the end, line breaks.
  std::vector<std::string> scripts = {"", "Write-Output 'a b' \"c d\"", "a\\\"b\\",
                                      "x\r\ny\t$z `n"};
  for (const auto& script : scripts) EXPECT_TRUE(run_powershell(script));
  standin.set_exit(3);
  EXPECT_FALSE(run_powershell("exit 3"));
  auto runs = standin.runs();
  ASSERT_EQ(runs.size(), scripts.size() + 1);
  scripts.push_back("exit 3");
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].program, "powershell");
    EXPECT_EQ(runs[i].args, (std::vector<std::string>{"-NoProfile", "-Command", scripts[i]}));
  }
}

TEST(RunPowershellOutput, CapturesStandardOutputRepairedAndIgnoresStatusAndErrors) {
  test::Standin standin;
  standin.set_output("line one\r\nbad \xff byte\n");
  standin.set_exit(1);
  auto out = run_powershell_output("Get-Thing");
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, "line one\r\nbad \xef\xbf\xbd byte\n");
  EXPECT_EQ(standin.only_script(), "Get-Thing");
}

TEST(RunPowershellOutput, ReadsBothStreamsTogetherSoLargeErrorOutputCannotStallIt) {
  test::Standin standin;
  std::string big_out(1 << 20, 'o');
  standin.set_output(big_out);
  standin.set_stderr(std::string(1 << 20, 'e'));
  auto out = run_powershell_output("x");
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, big_out);
}

TEST(PowershellRunner, WithoutPowershellOnThePathOrWithANulItIsAStartFailure) {
  test::Standin standin;
  standin.put_on_path(false);
  EXPECT_FALSE(run_powershell("x"));
  auto out = run_powershell_output("x");
  ASSERT_FALSE(out.ok());
  EXPECT_FALSE(out.error().empty());

  standin.put_on_path(true);
  std::string with_nul("a\0b", 3);
  EXPECT_FALSE(run_powershell(with_nul));
  EXPECT_FALSE(run_powershell_output(with_nul).ok());
  EXPECT_TRUE(standin.runs().empty());
}

}  // namespace
}  // namespace quillon::platform
