/*
 * Checks UnadmittedConnections with room for 3 places per address. arrive returns a handle that
 * holds a place. An arrival beyond the room turns the address's oldest place away through its
 * callback, and no other address is affected.
 */
#include "connection/unadmitted_connections.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quillon {
namespace {

TEST(UnadmittedConnections, AFullAddressTurnsItsOldestAwayAndNoOtherAddress) {
  UnadmittedConnections registry(3);
  std::vector<std::string> turned_away;
  auto arrive = [&](const std::string& address, const std::string& name) {
    return registry.arrive(address, [&turned_away, name] { turned_away.push_back(name); });
  };
  auto a1 = arrive("10.0.0.1", "a1");
  auto a2 = arrive("10.0.0.1", "a2");
  auto a3 = arrive("10.0.0.1", "a3");
  auto b1 = arrive("127.0.0.1", "b1");
  EXPECT_TRUE(turned_away.empty());

  auto a4 = arrive("10.0.0.1", "a4");
  auto a5 = arrive("10.0.0.1", "a5");
  EXPECT_EQ(turned_away, (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(registry.count("10.0.0.1"), 3u);
  EXPECT_EQ(registry.count("127.0.0.1"), 1u);

  // A turned-away place that closes late frees nothing more; a place given up frees its room.
  a1.reset();
  a2.reset();
  EXPECT_EQ(registry.count("10.0.0.1"), 3u);
  a4.reset();
  auto a6 = arrive("10.0.0.1", "a6");
  EXPECT_EQ(turned_away.size(), 2u);
  auto a7 = arrive("10.0.0.1", "a7");
  EXPECT_EQ(turned_away.back(), "a3");

  b1.reset();
  EXPECT_EQ(registry.count("127.0.0.1"), 0u);
}

}  // namespace
}  // namespace quillon
