// Running a program as a child process and collecting what it prints.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "base/result.h"

namespace quillon::platform {

struct ChildOutput {
  int exit_code = -1;  // 128 + signal number when a signal ended it
  std::string out;     // standard output, as bytes
  std::string err;     // standard error, as bytes
  bool out_cut = false;  // standard output went on past what was kept
  bool err_cut = false;
};

// The system's description of an errno value: its message and code, "... (os error N)".
std::string describe_errno(int e);

// Starts argv[0] (found on the search path) with standard input from the null device, reads
// both output streams to their end at the same time (so a child that fills one pipe never
// stalls), and waits for it. Fails with the system's description when it cannot be started or
// waited for. An argument holding a NUL byte cannot be passed and fails the start. At most
// `keep_bytes` of each stream are kept; the rest is still read to its end (the child goes on)
// and dropped.
Result<ChildOutput> run_and_capture(const std::vector<std::string>& argv,
                                    size_t keep_bytes = std::numeric_limits<size_t>::max());

}  // namespace quillon::platform
