// The one lock is held across "still ours? then signal its group" and across "forget it, then
// reap it": a group id is the leader's process id, which the system may give to another process
// once the leader has been reaped, so a group is signalled only while its leader is known here.
// The wait for a command's end does not take the lock (it leaves the ended leader unreaped), so
// a hang-up never waits for a command.
//
// The list is the process's own (the exit path of the program reaches it with no object in
// hand) and is never destroyed, since pool threads may still start and reap commands while the
// program exits.
#include "platform/linux/running_commands.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace quillon::platform {
namespace {

class RunningCommands {
 public:
  Result<Child> start(const std::vector<std::string>& argv, SpawnOptions options) {
    options.own_session = true;
    std::lock_guard lock(mu_);
    auto child = spawn_child(argv, options);
    if (child) leaders_.push_back(child->pid);
    return child;
  }

  void forget(pid_t pid) {
    auto at = std::find(leaders_.begin(), leaders_.end(), pid);
    if (at != leaders_.end()) leaders_.erase(at);
  }

  Result<int> reap(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      int e = errno;
      std::lock_guard lock(mu_);
      forget(pid);
      return err(describe_errno(e));
    }
    std::lock_guard lock(mu_);
    forget(pid);
    return wait_for_exit(pid);
  }

  void hang_up() {
    std::lock_guard lock(mu_);
    for (pid_t leader : leaders_) ::killpg(leader, SIGHUP);
  }

 private:
  std::mutex mu_;
  std::vector<pid_t> leaders_;
};

RunningCommands& running_commands() {
  static auto* commands = new RunningCommands;
  return *commands;
}

}  // namespace

Result<Child> start_command(const std::vector<std::string>& argv, SpawnOptions options) {
  return running_commands().start(argv, std::move(options));
}

Result<int> reap_command(pid_t pid) {
  return running_commands().reap(pid);
}

void hang_up_running_commands() {
  running_commands().hang_up();
}

}  // namespace quillon::platform
