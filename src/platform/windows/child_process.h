// Starting a helper program of the system-control jobs directly, with no shell in between: the
// program is found on the search path and every argument reaches it exactly as given.
//
// Blocking; callable from any thread (the jobs run on the blocking pool). A start failure (the
// program is not found, or an argument holds a NUL character and so cannot be passed) is an
// error value with the system's description of it.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace quillon::platform {

// Runs argv[0] with the program's own standard streams and waits for its end. The value is its
// exit code, or 128 plus the signal number when a signal ended it.
Result<int> run_child_inheriting(const std::vector<std::string>& argv);

// Runs argv[0] with standard input empty and standard output and standard error both captured
// in full (read together, so neither pipe can fill and stall the child); waits for its end and
// answers the raw bytes of standard output. Standard error is discarded and the exit status is
// not looked at.
Result<std::string> run_child_capturing(const std::vector<std::string>& argv);

}  // namespace quillon::platform
