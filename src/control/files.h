// Files and shell commands of the phone: directory listings, opening a file with its default
// program, and shell command lines. Every function here blocks and runs on the blocking pool.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/child_process.h"
#include "protocol/records.h"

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

// What is kept of each output stream of a phone's command (shell_execute and saved commands).
// Both together, even with every byte escaped in JSON, stay under the 16 MiB of a phone's message;
// far more than a phone can show. The rest is read and dropped, so the command is never stalled
// by a full pipe and runs to its own end.
inline constexpr size_t kKeptCommandOutputBytes = 1024 * 1024;
// Ends the output of a command that printed more than was kept.
inline constexpr std::string_view kOutputCutNote =
    "\n[output cut: only the first 1 MiB of each stream is kept]";

// Runs "sh" "-c" command with standard input empty and both streams captured, keeping the first
// kKeptCommandOutputBytes of each. The command is hung up if it still runs when the program
// exits (platform::hang_up_running_commands).
Result<platform::ChildOutput> run_shell_command(const std::string& command);

// The reply of shell_execute: output and success, from what run_shell_command gave.
struct ShellResult {
  std::string output;
  bool success = false;
};
ShellResult shell_result(const Result<platform::ChildOutput>& run);

// The output of a saved command that ran: standard output directly followed by standard error.
std::string saved_command_output(const platform::ChildOutput& run);

// The length of the longest start of `bytes` that does not end inside a UTF-8 sequence, so that
// a cut stream decodes without a replacement character of its own making at its end.
size_t whole_utf8_prefix(std::string_view bytes);

}  // namespace quillon
