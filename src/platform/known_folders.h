// The user's folders.
#pragma once

#include <optional>
#include <string>

namespace quillon::platform {

// $HOME, else the password database's entry for this user; nullopt when neither is known.
std::optional<std::string> home_folder();

// $XDG_DATA_HOME, else the home folder's .local/share; nullopt when neither is known.
std::optional<std::string> local_app_data_folder();

}  // namespace quillon::platform
