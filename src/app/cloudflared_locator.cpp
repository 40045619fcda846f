#include "app/cloudflared_locator.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/utf8.h"
#include "connection/protocol/protocol.h"

extern char** environ;

namespace quillon {
namespace {

std::optional<std::string> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return std::string(v);
}

std::optional<std::string> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      pw.pw_dir == nullptr || pw.pw_dir[0] != '/')
    return std::nullopt;
  return std::string(pw.pw_dir);
}

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// "which cloudflared" with its input and output on /dev/null; true when it ran and exited 0.
bool which_finds_cloudflared() {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char which[] = "which";
  char name[] = "cloudflared";
  char* argv[] = {which, name, nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, which, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::optional<std::string> local_app_data_dir() {
  if (auto data = absolute_env("XDG_DATA_HOME")) return data;
  if (auto home = home_dir()) return *home + "/.local/share";
  return std::nullopt;
}

std::string cloudflared_install_dir() {
  return local_app_data_dir().value_or(".") + "/Lumora";
}

std::string cloudflared_install_path() {
  return cloudflared_install_dir() + "/cloudflared";
}

std::optional<std::string> find_cloudflared() {
  if (which_finds_cloudflared()) return std::string("cloudflared");
  std::string path = cloudflared_install_path();
  if (path_exists(path)) return path;
  return std::nullopt;
}

bool check_cloudflared() {
  return find_cloudflared().has_value();
}

std::string get_cloudflared_status() {
  bool is_system = which_finds_cloudflared();
  std::string install_path = cloudflared_install_path();
  bool is_local = path_exists(install_path);
  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string out = "{\"installed\":";
  out += flag(is_system || is_local);
  out += ",\"is_system\":";
  out += flag(is_system);
  out += ",\"is_local\":";
  out += flag(is_local);
  out += ",\"path\":";
  if (is_system)
    write_json_string("cloudflared", out);
  else if (is_local)
    write_json_string(repair_utf8(install_path), out);
  else
    out += "null";
  out += '}';
  return out;
}

}  // namespace quillon
