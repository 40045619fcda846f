/*
 * Tests find_local_ip by running it in a forked child that first enters a new, empty network
 * namespace and builds veth pairs, addresses and default routes with the ip tool. The child sends
 * "ok:<ip>" or "err:<text>" back through a pipe, and the parent reads until end of file before
 * checking the child's exit status.
 */
#include "app/local_ip.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quillon {
namespace {

// Builds a fresh network namespace in a child process with `commands`, then looks the address
// up there. Returns "ok:<ip>" or "err:<text>".
std::string lookup_in_namespace(const std::vector<std::string>& commands) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The namespace exists only in the child, so the test process's own network stays as it was;
    // if unshare fails, the child exits with 2, which the parent reports as "child failed: 2".
    if (::unshare(CLONE_NEWNET) != 0) _exit(2);
    for (const auto& c : commands) {
      std::string cmd = c + " >/dev/null 2>&1";
      // Command output is discarded, and any failing command exits with 3 before the lookup runs.
      if (std::system(cmd.c_str()) != 0) _exit(3);
    }
    auto r = find_local_ip();
    std::string out = r.ok() ? "ok:" + r.value() : "err:" + r.error();
    (void)!::write(fds[1], out.data(), out.size());
    // _exit skips atexit handlers and stdio flushing, so the child does not run the test
    // framework's teardown.
    _exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child failed: " + std::to_string(WEXITSTATUS(status));
  return out;
}

TEST(FindLocalIp, FirstInterfaceInTheSystemsOrderWinsOverRouteOrder) {
  // qa0 is made first, so the interface list names it first; its default route has the higher
  // metric, so the route table lists it second.
  EXPECT_EQ(lookup_in_namespace({
                "ip link add qa0 type veth peer name qa1",
                "ip link add qb0 type veth peer name qb1",
                "ip addr add 10.1.0.1/24 dev qa0",
                "ip addr add 10.2.0.1/24 dev qb0",
                "ip link set qa0 up",
                "ip link set qa1 up",
                "ip link set qb0 up",
                "ip link set qb1 up",
                "ip route add default via 10.2.0.254 dev qb0 metric 10",
                "ip route add default via 10.1.0.254 dev qa0 metric 20",
            }),
            "ok:10.1.0.1");
}

TEST(FindLocalIp, DefaultRouteInterfaceWithoutIpv4IsSkipped) {
  // qa0 holds the default route with the lower metric but has no IPv4 address, so the lookup falls
  // through to qb0 and its 10.2.0.1.
  EXPECT_EQ(lookup_in_namespace({
                "ip link add qa0 type veth peer name qa1",
                "ip link add qb0 type veth peer name qb1",
                "ip addr add 10.2.0.1/24 dev qb0",
                "ip link set qa0 up",
                "ip link set qa1 up",
                "ip link set qb0 up",
                "ip link set qb1 up",
                "ip route add default dev qa0 metric 10",
                "ip route add default via 10.2.0.254 dev qb0 metric 20",
            }),
            "ok:10.2.0.1");
}

TEST(FindLocalIp, NoDefaultRouteIsAnError) {
  // qa0 has an address, but no route of any kind is added, so the lookup fails.
  EXPECT_EQ(lookup_in_namespace({"ip link set lo up", "ip link add qa0 type veth peer name qa1",
                                 "ip addr add 10.1.0.1/24 dev qa0", "ip link set qa0 up"}),
            "err:The Local IP Address wasn't available in the network interfaces list/table");
}

}  // namespace
}  // namespace quillon
