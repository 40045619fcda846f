// Files and shell commands of the phone: directory listings, opening a file with its default
// program, and shell command lines. Every function here blocks and runs on the blocking pool.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "connection/protocol/records.h"
#include "platform/child_process.h"

namespace quillon {

// The parent of `path` by POSIX path rules (empty and "." names skipped, trailing separators
// ignored), or nullopt for "/" and the empty path. "docs" has the empty text as its parent.
std::optional<std::string> parent_path(const std::string& path);

// The listing of a directory: "..", then folders, then other entries by lower-cased name.
// Names that begin with "." are left out; symbolic links are listed as files with their size.
// Never fails: a directory that cannot be read prints its line and gives what was found so far.
std::vector<FileEntry> read_directory_entries(const std::string& path);

// True when `a` goes before `b` in a listing.
bool compare_file_entries(const FileEntry& a, const FileEntry& b);

// Opens the file or folder with the desktop's default program; failures are silent.
void open_file(const std::string& path);

// Runs "sh" "-c" command with standard input empty and both streams captured.
Result<platform::ChildOutput> run_shell_command(const std::string& command);

// The reply of shell_execute: output and success, from what run_shell_command gave.
struct ShellResult {
  std::string output;
  bool success = false;
};
ShellResult shell_result(const Result<platform::ChildOutput>& run);

}  // namespace quillon
