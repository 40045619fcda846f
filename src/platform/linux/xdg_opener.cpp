#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "platform/opener.h"

extern char** environ;

namespace quillon::platform {

Status open_with_default_program(const std::string& target) {
  if (target.find('\0') != std::string::npos) return err("path contains a null byte");
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return err(std::strerror(rc));
  // Reap it in the background so no zombie is left; nobody waits for its outcome.
  std::thread([pid] {
    int status;
    ::waitpid(pid, &status, 0);
  }).detach();
  return {};
}

}  // namespace quillon::platform
