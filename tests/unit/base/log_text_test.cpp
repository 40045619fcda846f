#include "base/log_text.h"

#include <gtest/gtest.h>

#include <random>

#include "base/uuid.h"
#include "support/exit_while_used.h"
#include "support/token_removal_reference.h"

namespace quillon {
namespace {

const std::string kToken = "0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";

using test::remove_by_rounds;

// A token with a border (a proper prefix that is also a suffix) can overlap itself.
bool overlaps_itself(const std::string& t) {
  for (size_t n = 1; n < t.size(); ++n)
    if (t.compare(0, n, t, t.size() - n, n) == 0) return true;
  return false;
}

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(LogText, EscapesControlCharactersAndKeepsEverythingElse) {
  struct Case {
    std::string in, plain, quoted;
  };
  const Case cases[] = {
      {"Pixel 7 \\ \"é\" 🙂", "Pixel 7 \\ \"é\" 🙂", R"("Pixel 7 \\ \"é\" 🙂")"},
      {"a\nb\rc\td", R"(a\nb\rc\td)", R"("a\nb\rc\td")"},
      {std::string("\0\x01\x1b[2J\x1f\x7f", 8), R"(\u0000\u0001\u001b[2J\u001f\u007f)",
       R"("\0\u{1}\u{1b}[2J\u{1f}\u{7f}")"},
      {"\xC2\x80|\xC2\x85|\xC2\x9F|\xC2\xA0", "\\u0080|\\u0085|\\u009f|\xC2\xA0",
       "\"\\u{80}|\\u{85}|\\u{9f}|\xC2\xA0\""},  // C1 escaped, no-break space kept
      {"x\xE2\x80\xA8y\xE2\x80\xA9z\xE2\x80\xAA", "x\\u2028y\\u2029z\xE2\x80\xAA",
       "\"x\\u{2028}y\\u{2029}z\xE2\x80\xAA\""},
      {"\x85 \xFF \xC2", R"(\x85 \xff \xc2)", R"("\x85 \xff \xc2")"},  // not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_text(c.in, kToken), c.plain);
    EXPECT_EQ(log_text_quoted(c.in, kToken), c.quoted);
  }
}

TEST(LogText, RemovesTheTokenThenCutsThenEscapes) {
  struct Case {
    std::string in, out;
  };
  const std::string a199(199, 'a');
  const Case cases[] = {
      {"", ""},
      {"name=" + kToken, "name="},
      {kToken.substr(0, 18) + "\n" + kToken.substr(18),
       kToken.substr(0, 18) + "\\n" + kToken.substr(18)},
      {kToken + std::string(300, 'c'), std::string(200, 'c')},  // removed before the cut
      {std::string(300, '\n'), repeat("\\n", 200)},             // cut counts bytes before escaping
      {a199 + "\xE3\x81\x82z", a199},                           // a character is not split
      {std::string(198, 'a') + "\xC2\x85z", std::string(198, 'a') + "\\u0085"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_text(c.in, kToken), c.out);
}

TEST(LogText, AnEscapeNeverCompletesTheToken) {
  // Its hex digits could: "\x1b" + token[4:] is written "\u001b" + token[4:].
  struct Case {
    std::string token, in;
  };
  const std::string rest = "2c3d-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
  const Case cases[] = {{"001b" + rest, "\x1b" + rest}, {"2028" + rest, "\xE2\x80\xA8" + rest}};
  for (const auto& c : cases) {
    EXPECT_EQ(log_text(c.in, "").find(c.token), 2u);
    EXPECT_EQ(log_text(c.in, c.token), "\\u");
  }
}

TEST(RemoveEvery, GivesWhatRepeatedRemovalGives) {
  const std::string t = kToken;
  const std::string cases[] = {
      "",
      t,
      t + t,
      "{\"token\":\"" + t + "\"}",
      t.substr(0, 10) + t + t.substr(10),
      t.substr(0, 1) + t.substr(0, 5) + t + t.substr(5) + t.substr(1) + "!",
      repeat(t.substr(0, 18), 50) + repeat(t.substr(18), 50),
      repeat(t.substr(0, 18), 50) + repeat(t.substr(18), 49),
      t.substr(0, 35) + "x" + t.substr(35),
      // Longer texts, which the automaton searches on its own.
      repeat(t.substr(0, 18), 300) + repeat(t.substr(18), 300),
      std::string(5000, 'a') + t.substr(1) + t.substr(0, 35),
  };
  for (const auto& c : cases) EXPECT_EQ(remove_every(c, t), remove_by_rounds(c, t)) << c;

  // Random texts of token pieces, for this token and for fresh ones. Tokens that overlap
  // themselves are left to the next test: for them the order of removals matters.
  std::mt19937 rng(12345);
  std::vector<std::string> tokens = {t, "ab", "abc"};
  while (tokens.size() < 12)
    if (std::string u = new_uuid_v4_string(); !overlaps_itself(u)) tokens.push_back(u);
  size_t removing = 0;
  for (const auto& token : tokens) {
    ASSERT_FALSE(overlaps_itself(token));
    for (int round = 0; round < 2000; ++round) {
      // Pieces cut at two points, so that removals nest and join: token[:a], token[a:b], ...
      const size_t a = std::uniform_int_distribution<size_t>(0, token.size())(rng);
      const size_t b = std::uniform_int_distribution<size_t>(a, token.size())(rng);
      const std::string pieces[] = {token,
                                    token.substr(0, a),
                                    token.substr(a),
                                    token.substr(0, b),
                                    token.substr(b),
                                    token.substr(a, b - a),
                                    "x",
                                    "-"};
      std::string text;
      const int n = std::uniform_int_distribution<int>(0, 16)(rng);
      for (int p = 0; p < n; ++p) text += pieces[rng() % std::size(pieces)];
      const std::string expected = remove_by_rounds(text, token);
      ASSERT_EQ(remove_every(text, token), expected) << token << " " << text;
      if (expected != text) ++removing;
    }
  }
  EXPECT_GT(removing, 10000u);  // most texts hold the token, often nested
}

TEST(RemoveEvery, LeavesNoOccurrenceOfATokenThatOverlapsItself) {
  std::mt19937 rng(777);
  for (const std::string token : {"aba", "abab", "a1-1a", "aaa"}) {
    for (int round = 0; round < 2000; ++round) {
      std::string text;
      const int n = std::uniform_int_distribution<int>(0, 30)(rng);
      for (int i = 0; i < n; ++i) text += token[rng() % token.size()];
      std::string out = remove_every(text, token);
      EXPECT_EQ(out.find(token), std::string::npos) << token << " " << text;
      EXPECT_EQ(remove_every(out, token), out);
    }
  }
}

TEST(OutsideText, FormatsWithTheSecretOfTheProgram) {
  set_log_secret(kToken);
  const std::string name = "A\n" + kToken + "B";
  EXPECT_EQ(fmt::format("device={}, x", outside(name)), "device=A\\nB, x");
  EXPECT_EQ(fmt::format("name: {} }}", outside_quoted(name)), "name: \"A\\nB\" }");
  set_log_secret("");
  EXPECT_EQ(fmt::format("{}", outside(kToken)), kToken);
}

// Runtime workers log until the process ends, after main has returned.
TEST(OutsideText, TheSecretOutlivesAWorkerThatLogsWhileTheProcessExits) {
  test::use_threadsafe_death_tests();
  EXPECT_EXIT(
      {
        set_log_secret(kToken);
        test::exit_while_used([] { (void)fmt::format("{}", outside("a device name")); });
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillon
