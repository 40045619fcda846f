// The clipboard owner against real X clients: xclip reads it back; an in-test client takes it.
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clipboard.h"
#include "support/run_program.h"

namespace quillon::platform {
namespace {

using test::run_program;

std::string read_clipboard(const std::string& target = "UTF8_STRING") {
  auto r = run_program({"xclip", "-o", "-selection", "clipboard", "-t", target});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

TEST(X11Clipboard, OtherClientsReadTheTextInEachTarget) {
  const std::string text = "l'été \xe2\x80\x99quoted\xe2\x80\x99 \xe2\x82\xac 5\nline two\t";
  ASSERT_TRUE(set_clipboard_text(text).ok());
  EXPECT_EQ(read_clipboard(), text);
  // STRING is Latin-1: é stays (one byte), the typographic quotes and the euro sign cannot.
  EXPECT_EQ(read_clipboard("STRING"), "l'\xe9t\xe9 ?quoted? ? 5\nline two\t");
  const std::string targets = read_clipboard("TARGETS");
  EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
  EXPECT_NE(targets.find("STRING"), std::string::npos) << targets;
  // A second read gets the same text: the owner keeps answering.
  EXPECT_EQ(read_clipboard(), text);
}

TEST(X11Clipboard, LargeTextsGoInSteps) {
  std::string text;
  for (int i = 0; text.size() < 3 * 1024 * 1024; ++i) text += std::to_string(i) + " é\n";
  ASSERT_TRUE(set_clipboard_text(text).ok());
  const std::string back = read_clipboard();
  EXPECT_EQ(back.size(), text.size());
  EXPECT_TRUE(back == text);
}

TEST(X11Clipboard, AnotherOwnerTakesItAndANewTextTakesItBack) {
  ASSERT_TRUE(set_clipboard_text("first").ok());
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
  ASSERT_NE(atom, nullptr);
  xcb_set_selection_owner(c, w, atom->atom, XCB_CURRENT_TIME);
  auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->owner, w);
  std::free(owner);

  ASSERT_TRUE(set_clipboard_text("second").ok());
  EXPECT_EQ(read_clipboard(), "second");
  std::free(atom);
  xcb_disconnect(c);
}

}  // namespace
}  // namespace quillon::platform
