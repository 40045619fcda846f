#include "platform/windows/set_clipboard_command.h"

#include <gtest/gtest.h>

namespace quillon::platform {
namespace {

TEST(SetClipboardCommand, IsPowershellWithTheQuotedTextAndNoOtherOption) {
  EXPECT_EQ(set_clipboard_command("caf\xc3\xa9 it's \xe2\x80\x99ok\xe2\x80\x98"),
            (std::vector<std::string>{"powershell", "-Command",
                                      "Set-Clipboard -Value 'caf\xc3\xa9 it''s "
                                      "\xe2\x80\x99\xe2\x80\x99ok\xe2\x80\x98\xe2\x80\x98'"}));
}

}  // namespace
}  // namespace quillon::platform
