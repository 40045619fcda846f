// The commands of run_and_capture that are hung up when the program exits, while they run: each
// leads a session and so a process group of its own, known here from its start until it has been
// reaped.
// hang_up_running_commands (child_process.h) signals those groups. Thread-safe.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/result.h"
#include "platform/child_process.h"

namespace quillon::platform {

// Starts a child as spawn_child does, as the leader of a session and process group of its own,
// known from the moment it exists: a hang-up either comes before the child or reaches it.
Result<Child> start_command(const std::vector<std::string>& argv, SpawnOptions options);

// Waits for a child of start_command to end, forgets its group and reaps it; the value is as
// wait_for_exit's.
Result<int> reap_command(pid_t pid);

}  // namespace quillon::platform
