// The link opener: addresses that the page would open in a new window go to the system's
// default handler instead, when they look like a web, mail or telephone address.
#pragma once

#include <string>

namespace quillon {

// True when `url` matches ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+
bool link_allowed(const std::string& url);

// Opens an allowed address with the system's default handler; anything else is ignored.
void open_link(const std::string& url);

}  // namespace quillon
