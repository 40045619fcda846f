// The text of a received message as the log shows it: every occurrence of the token removed,
// then cut to at most 200 bytes at a character boundary.
#pragma once

#include <string>
#include <string_view>

namespace quillon {

std::string received_text_for_log(std::string_view text, std::string_view token);

}  // namespace quillon
