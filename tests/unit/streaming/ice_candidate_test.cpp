// The ICE candidate text: the exact form the desktop writes, and the strict reader of the phone's.
#include <gtest/gtest.h>

#include <string>

#include "streaming/ice_candidate_json.h"

namespace quillon {
namespace {

// The same writer output is pinned here through ice_candidate_json.h, key order included.
TEST(IceCandidateJson, WritesTheFourKeysInOrder) {
  EXPECT_EQ(write_local_candidate("candidate:1 1 UDP 2015363327 10.77.0.1 55549 typ host"),
            R"({"candidate":"candidate:1 1 UDP 2015363327 10.77.0.1 55549 typ host",)"
            R"("sdpMid":"","sdpMLineIndex":0,"usernameFragment":null})");
  // A line without its prefix gets it.
  EXPECT_EQ(write_local_candidate("2 1 TCP 1 10.77.0.1 9 typ host"),
            R"({"candidate":"candidate:2 1 TCP 1 10.77.0.1 9 typ host",)"
            R"("sdpMid":"","sdpMLineIndex":0,"usernameFragment":null})");
}

// Each case lists the JSON and the fields it must yield; absent and explicit null members both
// read as nullopt.
TEST(IceCandidateJson, ReaderAccepts) {
  struct Case {
    const char* json;
    const char* candidate;
    std::optional<std::string> mid;
    std::optional<std::uint16_t> index;
    std::optional<std::string> ufrag;
  } cases[] = {
      {R"({"candidate":"candidate:1 1 udp 1 1.2.3.4 5 typ host"})",
       "candidate:1 1 udp 1 1.2.3.4 5 typ host", std::nullopt, std::nullopt, std::nullopt},
      {R"({"usernameFragment":"u","sdpMLineIndex":65535,"sdpMid":"0","candidate":"c"})", "c", "0",
       65535, "u"},
      {R"({"candidate":"","sdpMid":null,"sdpMLineIndex":null,"usernameFragment":null})", "",
       std::nullopt, std::nullopt, std::nullopt},
      {R"( {"candidate":"candidate:","other":[1,{"x":2}],"other":3} )", "candidate:", std::nullopt,
       std::nullopt, std::nullopt},
      {R"({"candidate":"a\u00e9\"b","sdpMLineIndex":0})", "a\xC3\xA9\"b", std::nullopt, 0,
       std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = read_ice_candidate(c.json);
    ASSERT_TRUE(got.ok()) << c.json << ": " << got.error();
    EXPECT_EQ(got->candidate, c.candidate);
    EXPECT_EQ(got->sdp_mid, c.mid);
    EXPECT_EQ(got->sdp_mline_index, c.index);
    EXPECT_EQ(got->username_fragment, c.ufrag);
  }
}

// Refused inputs: no candidate member; text that is not a JSON object; a null or numeric
// candidate; a repeated known key; a wrong-typed sdpMid or usernameFragment; an index below 0,
// above 65535, or written as 1.0, 1e0 or a string; anything after the object; a raw 0x01 inside a
// string; and a lone high surrogate.
TEST(IceCandidateJson, ReaderRefuses) {
  const char* cases[] = {
      "{}",
      "not json",
      "",
      "[]",
      R"("candidate")",
      R"({"candidate":null})",
      R"({"candidate":5})",
      R"({"candidate":"a","candidate":"b"})",
      R"({"candidate":"a","sdpMid":1})",
      R"({"candidate":"a","sdpMid":"0","sdpMid":"0"})",
      R"({"candidate":"a","sdpMLineIndex":-1})",
      R"({"candidate":"a","sdpMLineIndex":65536})",
      R"({"candidate":"a","sdpMLineIndex":1.0})",
      R"({"candidate":"a","sdpMLineIndex":1e0})",
      R"({"candidate":"a","sdpMLineIndex":"0"})",
      R"({"candidate":"a","usernameFragment":false})",
      R"({"candidate":"a"} x)",
      R"({"candidate":"a"}{})",
      "{\"candidate\":\"a\x01\"}",
      R"({"candidate":"\ud800"})",
  };
  for (const char* c : cases) EXPECT_FALSE(read_ice_candidate(c).ok()) << c;
}

// The candidate-line grammar is repeated here so it is also checked through the JSON header.
TEST(IceCandidateJson, CandidateLineGrammar) {
  const char* good[] = {
      "candidate:1 1 UDP 2015363327 10.77.0.1 55549 typ host",
      "candidate:842163049 1 udp 1677729535 1.2.3.4 61665 typ srflx raddr 10.0.0.1 rport 61665 "
      "generation 0 ufrag abcd network-cost 999",
      "3 1 tcp 1518280447 10.77.0.2 9 typ host tcptype active",
      "candidate:1 1 udp 1 6d3b0c1f-7c1a-4a6b-8c8c-1d5d1a7c1234.local 5000 typ host",
  };
  for (const char* c : good) EXPECT_TRUE(check_candidate_line(c).ok()) << c;
  const char* bad[] = {
      "candidate:1 1 UDP 2015363327 10.77.0.1 55549 typ",
      "candidate:1 x UDP 1 10.77.0.1 5 typ host",
      "candidate:1 1 SCTP 1 10.77.0.1 5 typ host",
      "candidate:1 1 UDP 99999999999 10.77.0.1 5 typ host",
      "candidate:1 1 UDP 1 10.77.0.1 70000 typ host",
      "candidate:1 1 UDP 1 10.77.0.1 5 type host",
      "candidate:1 1 UDP 1 10.77.0.1 5 typ nat",
      "candidate:1 1 UDP 1 10.77.0.1 5 typ host raddr",
      "garbage",
  };
  for (const char* c : bad) EXPECT_FALSE(check_candidate_line(c).ok()) << c;
}

}  // namespace
}  // namespace quillon
