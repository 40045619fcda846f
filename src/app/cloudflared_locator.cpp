/*
 * Locates the tunnel client, first by running "which" against PATH, then at a fixed path under the
 * local application data folder, and reports what it found as status JSON. Every lookup starts a
 * new child process and checks the file again; nothing is cached between calls.
 */
#include "app/cloudflared_locator.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "platform/child_process.h"
#include "platform/known_folders.h"
#include "protocol/protocol.h"

namespace quillon {
namespace {

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// "which cloudflared" with its input and output on /dev/null; true when it ran and exited 0.
bool which_finds_cloudflared() {
  auto run = platform::run_and_capture({"which", "cloudflared"});
  return run && run->exit_code == 0;
}

}  // namespace

std::optional<std::string> local_app_data_dir() {
  return platform::local_app_data_folder();
}

// When no data folder is known the result is a relative path, so it resolves against the process's
// current directory at the time of use.
std::string cloudflared_install_dir() {
  return local_app_data_dir().value_or(".") + "/Lumora";
}

std::string cloudflared_install_path() {
  return cloudflared_install_dir() + "/cloudflared";
}

std::optional<std::string> find_cloudflared() {
  // The bare name is returned rather than the path that "which" printed, so whoever starts it
  // looks it up on PATH again.
  if (which_finds_cloudflared()) return std::string("cloudflared");
  std::string path = cloudflared_install_path();
  // Only existence is tested; the file's permissions and contents are not.
  if (path_exists(path)) return path;
  return std::nullopt;
}

bool check_cloudflared() {
  return find_cloudflared().has_value();
}

std::string get_cloudflared_status() {
  // Both probes run even when the first succeeds, so is_local reports the installed copy on its
  // own while path still prefers the system one.
  bool is_system = which_finds_cloudflared();
  std::string install_path = cloudflared_install_path();
  bool is_local = path_exists(install_path);
  std::optional<std::string> path;
  if (is_system) {
    path = "cloudflared";
  } else if (is_local) {
    path = repair_utf8(install_path);
  }
  return to_json_text(
      CloudflaredStatus{is_system || is_local, is_system, is_local, std::move(path)});
}

}  // namespace quillon
