/*
 * Names processes and kills those of the calling user by name, going through /proc. process_name
 * reads the short command name and the executable link, and prefers the link's base name where the
 * short name looks cut off. kill_processes_named scans the numeric entries of /proc and skips
 * those owned by other users. For each remaining process it opens a pidfd before comparing names,
 * then sends SIGKILL through that pidfd.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>

#include "base/unique_fd.h"
#include "base/unique_handle.h"
#include "platform/processes.h"

namespace quillon::platform {
namespace {

// The kernel keeps at most this many bytes of a command name.
constexpr size_t kCommLimit = 15;

std::optional<std::string> read_comm(const std::string& dir) {
  std::ifstream in(dir + "/comm");
  std::string comm;
  if (!in || !std::getline(in, comm)) return std::nullopt;
  return comm;
}

std::optional<std::string> exe_base_name(const std::string& dir) {
  char buf[4096];
  ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf);
  if (n <= 0) return std::nullopt;
  std::string path(buf, static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  // The link of an executable removed from disk ends in this suffix, which is stripped.
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  // With no slash, rfind gives npos, and npos + 1 wraps to 0, keeping the whole path.
  return path.substr(path.rfind('/') + 1);
}

UniqueFd open_pidfd(int pid) {
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

bool send_signal(const UniqueFd& pidfd, int signal) {
  return ::syscall(SYS_pidfd_send_signal, pidfd.get(), signal, nullptr, 0) == 0;
}

}  // namespace

std::optional<std::string> process_name(int pid) {
  std::string dir = "/proc/" + std::to_string(pid);
  auto comm = read_comm(dir);
  auto exe = exe_base_name(dir);
  if (!comm) return exe;
  // A command name of exactly 15 bytes may be cut short. For example, comm "averylongprogra" with
  // exe "averylongprogram" returns "averylongprogram".
  if (comm->size() == kCommLimit && exe && exe->starts_with(*comm)) return exe;
  return comm;
}

Result<std::size_t> kill_processes_named(const std::string& name) {
  UniqueHandle<DIR, ::closedir> proc(::opendir("/proc"));
  if (!proc) return err(std::string("cannot read /proc: ") + std::strerror(errno));
  uid_t me = ::getuid();
  std::size_t killed = 0;
  while (dirent* entry = ::readdir(proc.get())) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Only names that are entirely digits are process entries: "self" and "12a" are skipped.
    if (pid <= 0 || *end != '\0') continue;
    struct stat st {};
    if (::stat((std::string("/proc/") + entry->d_name).c_str(), &st) != 0 || st.st_uid != me)
      continue;
    // The name is checked again through a pidfd, so a process id reused in between is never hit.
    UniqueFd handle = open_pidfd(static_cast<int>(pid));
    if (!handle || process_name(static_cast<int>(pid)) != name) continue;
    // Only signals the kernel accepted are counted.
    if (send_signal(handle, SIGKILL)) ++killed;
  }
  return killed;
}

}  // namespace quillon::platform
