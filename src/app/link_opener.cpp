/*
 * Opens a page link in the system's default handler only when it passes the pattern; rejected
 * links and failures to open are dropped without an answer.
 */
#include "app/link_opener.h"

#include <regex>

#include "platform/opener.h"

namespace quillon {

bool link_allowed(const std::string& url) {
  static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  return std::regex_search(url, pattern);
}

void open_link(const std::string& url) {
  if (!link_allowed(url)) return;
  (void)platform::open_with_default_program(url);
}

}  // namespace quillon
