// The desktop clipboard.
#pragma once

#include <string>

#include "base/result.h"

namespace quillon::platform {

// Makes `text` the clipboard's content (UTF-8). The program keeps answering requests for it
// until another client takes the clipboard. Thread-safe.
Status set_clipboard_text(const std::string& text);

}  // namespace quillon::platform
