#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/known_folders.h"

namespace quillon::platform {

std::optional<std::string> home_folder() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir)
    return std::string(found->pw_dir);
  return std::nullopt;
}

std::optional<std::string> local_app_data_folder() {
  if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d == '/') return std::string(d);
  if (auto home = home_folder()) return *home + "/.local/share";
  return std::nullopt;
}

}  // namespace quillon::platform
