#include "connection/received_text_log.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(ReceivedTextLog, RemovesTheTokenThenCutsAtACharacterBoundary) {
  const std::string token = "0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string a199(199, 'a');
  const Case cases[] = {
      {"", ""},
      {"{\"token\":\"" + token + "\"}", "{\"token\":\"\"}"},
      {token + token, ""},
      // Removing the inner occurrence joins its neighbours into a new one: that goes too.
      {token.substr(0, 10) + token + token.substr(10), ""},
      {std::string(200, 'b'), std::string(200, 'b')},
      {std::string(201, 'b'), std::string(200, 'b')},
      {a199 + "\xE3\x81\x82" + "z", a199},  // the 200th byte starts a character
      {std::string(198, 'a') + "\xC3\xA9" + "z", std::string(198, 'a') + "\xC3\xA9"},
      {token + std::string(200, 'c'), std::string(200, 'c')},  // removed before the cut
  };
  for (const auto& c : cases) EXPECT_EQ(received_text_for_log(c.in, token), c.out);
}

}  // namespace
}  // namespace quillon
