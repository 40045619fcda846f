// The candidate line: the exact text the desktop writes of its own, and the grammar the phone's
// must fit.
#include <gtest/gtest.h>

#include <string>

#include "streaming/ice_candidate_line.h"

namespace quillon {
namespace {

// Comparing the exact string pins the key order and the fixed values: empty sdpMid, index 0 and a
// null usernameFragment.
TEST(IceCandidateLine, TheLocalTextHasTheFourKeysInOrder) {
  EXPECT_EQ(write_local_candidate("candidate:1 1 UDP 2015363327 10.77.0.1 55549 typ host"),
            R"({"candidate":"candidate:1 1 UDP 2015363327 10.77.0.1 55549 typ host",)"
            R"("sdpMid":"","sdpMLineIndex":0,"usernameFragment":null})");
  // A line without its prefix gets it.
  EXPECT_EQ(write_local_candidate("2 1 TCP 1 10.77.0.1 9 typ host"),
            R"({"candidate":"candidate:2 1 TCP 1 10.77.0.1 9 typ host",)"
            R"("sdpMid":"","sdpMLineIndex":0,"usernameFragment":null})");
}

// Accepted lines include lowercase transport, trailing attributes after the type, a line without
// the "candidate:" prefix, and a .local host name as the address.
TEST(IceCandidateLine, RemoteLineGrammar) {
  const char* good[] = {
      "candidate:1 1 UDP 2015363327 10.77.0.1 55549 typ host",
      "candidate:842163049 1 udp 1677729535 1.2.3.4 61665 typ srflx raddr 10.0.0.1 rport 61665 "
      "generation 0 ufrag abcd network-cost 999",
      "3 1 tcp 1518280447 10.77.0.2 9 typ host tcptype active",
      "candidate:1 1 udp 1 6d3b0c1f-7c1a-4a6b-8c8c-1d5d1a7c1234.local 5000 typ host",
  };
  for (const char* c : good) EXPECT_TRUE(check_candidate_line(c).ok()) << c;
  // Each rejected line breaks one thing: no type after typ, a non-numeric component, an unknown
  // transport, an eleven-digit priority, port 70000 (above 65535), "type" for "typ", an unknown
  // candidate type, raddr with no value, and text with no fields.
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
