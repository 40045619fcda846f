// The desktop page's files, compiled into the binary.
#pragma once

#include <optional>
#include <string_view>

#include "platform/desktop_shell.h"

namespace quillon::ui {

std::optional<platform::Asset> find_asset(std::string_view name);

}  // namespace quillon::ui
