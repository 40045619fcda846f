// The PowerShell runner of the system-control jobs, and the quoting of phone text in scripts.
//
// The runner starts powershell directly, found on the search path, with the script as one
// argument and no shell in between; a script holding a NUL character cannot be passed and is a
// start failure. Blocking; callable from any thread (the jobs run on the blocking pool).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quillon::platform {

// Runs "powershell" "-NoProfile" "-Command" script with the program's standard streams and
// waits; true on exit code 0, false when it failed or could not start.
bool run_powershell(const std::string& script);

// Runs it with standard input empty and both streams captured; answers standard output
// (invalid UTF-8 repaired), standard error discarded. Fails when it cannot start.
Result<std::string> run_powershell_output(const std::string& script);

// Doubles every character that PowerShell reads as a single quote
// (U+0027, U+2018, U+2019, U+201A, U+201B).
std::string escape_single_quotes(std::string_view text);

}  // namespace quillon::platform
