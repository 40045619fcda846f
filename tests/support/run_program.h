// Runs a program for a test and collects what it printed. Test-only.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quillon::test {

struct ProgramResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline ProgramResult run_program(const std::vector<std::string>& args,
                                 const std::string& input = {}) {
  ProgramResult r;
  int out_pipe[2], err_pipe[2], in_pipe[2];
  // If any pipe cannot be made, the default result comes back, with exit code -1 and nothing
  // collected.
  if (::pipe(out_pipe) || ::pipe(err_pipe) || ::pipe(in_pipe)) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  // The child closes every original pipe end after the dup2 calls, so only 0, 1 and 2 stay open in
  // it; a child still holding in_pipe[1] would never see end of input on its stdin.
  for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]})
    posix_spawn_file_actions_addclose(&fa, fd);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(in_pipe[0]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    ::close(in_pipe[1]);
    return r;
  }
  // Input is written on its own thread, so a child that fills its stdout before reading all of its
  // input cannot stall against a parent blocked in write.
  std::thread writer([&] {
    size_t off = 0;
    while (off < input.size()) {
      ssize_t n = ::write(in_pipe[1], input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::close(in_pipe[1]);
  });
  auto drain = [](int fd, std::string& into) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) into.append(buf, static_cast<size_t>(n));
    ::close(fd);
  };
  // Standard error is drained on a second thread while this one drains standard output, so a child
  // that fills either pipe keeps running; both reads end at end of file.
  std::thread t([&] { drain(err_pipe[0], r.err); });
  drain(out_pipe[0], r.out);
  t.join();
  writer.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal reports 128 plus the signal number, as a shell does: SIGKILL (9)
  // gives 137.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace quillon::test
