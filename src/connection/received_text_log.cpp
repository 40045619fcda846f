#include "connection/received_text_log.h"

#include "base/log_text.h"

namespace quillon {

std::string received_text_for_log(std::string_view text, std::string_view token) {
  return cut_for_log(text, token);
}

}  // namespace quillon
