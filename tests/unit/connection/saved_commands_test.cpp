/*
 * Checks SavedCommands. The defaults come first, and add appends a command with a generated id and
 * no icon. find matches ids exactly. An add is refused when name plus command exceed
 * kMaxSavedCommandBytes or when the list is full, and a refused add leaves the list as it was.
 */
#include "connection/saved_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon {
namespace {

const std::vector<Command> kDefaults = {{"1", "List", "ls", "folder"},
                                        {"2", "Date", "date", "clock"}};

TEST(SavedCommands, AddedCommandsFollowTheDefaultsAndAreFoundByTheirExactId) {
  SavedCommands commands(kDefaults);
  ASSERT_TRUE(commands.add("Greet", "echo hi").ok());
  // The same name and command twice gives two entries with distinct ids.
  ASSERT_TRUE(commands.add("Greet", "echo hi").ok());
  const std::vector<Command> list = commands.list();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], kDefaults[0]);
  EXPECT_EQ(list[1], kDefaults[1]);
  EXPECT_EQ(list[2].name, "Greet");
  EXPECT_EQ(list[2].command, "echo hi");
  EXPECT_EQ(list[2].icon, std::nullopt);
  EXPECT_FALSE(list[2].id.empty());
  EXPECT_NE(list[2].id, list[3].id);

  EXPECT_EQ(commands.find(list[3].id), list[3]);
  EXPECT_EQ(commands.find("2"), kDefaults[1]);
  for (const char* id : {"", "1 ", "3"}) EXPECT_EQ(commands.find(id), std::nullopt) << id;
}

TEST(SavedCommands, RefusesTooLongTextsAndAFullListAndKeepsTheList) {
  SavedCommands commands(kDefaults);
  const std::string half(kMaxSavedCommandBytes / 2, 'x');
  EXPECT_TRUE(commands.add(half, half).ok()) << "exactly the limit fits";
  // Two halves make exactly the limit; one byte more is refused.
  EXPECT_EQ(commands.add(half, half + "x").error(), "name and command together exceed 16384 bytes");
  EXPECT_EQ(commands.list().size(), 3u);

  while (commands.list().size() < kMaxSavedCommands) ASSERT_TRUE(commands.add("n", "c").ok());
  EXPECT_EQ(commands.add("n", "c").error(), "the list already holds 100 commands");
  EXPECT_EQ(commands.list().size(), kMaxSavedCommands);
}

}  // namespace
}  // namespace quillon
