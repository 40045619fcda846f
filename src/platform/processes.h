// The user's processes by executable name, read from /proc. Blocking; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/result.h"

namespace quillon::platform {

// The name a process runs under: its command name (/proc/<pid>/comm), or the base name of
// its executable where the kernel cut the command name short. None when it cannot be read.
std::optional<std::string> process_name(int pid);

// Sends SIGKILL to every process of this user whose name (as above) equals `name` exactly; no
// pattern is applied. The value is how many were signalled.
Result<std::size_t> kill_processes_named(const std::string& name);

}  // namespace quillon::platform
