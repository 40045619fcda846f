#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "platform/child_process.h"
#include "platform/opener.h"

namespace quillon::platform {
namespace {

std::string strerror_text(int e) {
  return std::strerror(e);
}

}  // namespace

Status open_with_default_program(const std::string& target) {
  if (target.find('\0') != std::string::npos) return err("path contains a null byte");
  // Nobody reads what the opener says (its complaint about a missing file, say): it is not the
  // program's to print.
  auto child = spawn_child({"xdg-open", target}, {.out = ChildStream::null_device(),
                                                  .err = ChildStream::null_device(),
                                                  .describe = strerror_text});
  if (!child) return Error{child.error()};
  // Reap it in the background so no zombie is left; nobody waits for its outcome.
  std::thread([pid = child->pid] {
    int status;
    ::waitpid(pid, &status, 0);
  }).detach();
  return {};
}

}  // namespace quillon::platform
