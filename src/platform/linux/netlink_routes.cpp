/*
 * Asks the kernel over a netlink route socket for the IPv4 default routes and returns the
 * interface index each one leaves through. It also lists the network adapters with their IPv4
 * addresses as text. ipv4_default_route_interfaces sends one dump request and reads replies until
 * the kernel marks the dump done. list_adapters walks the getifaddrs list once and gathers the
 * entries of each interface name into one adapter.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/unique_handle.h"
#include "platform/network.h"

// The kernel's netlink macros are written with C casts.
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-align"

namespace quillon::platform {
namespace {

// Closes the socket on every return path of the route query.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string errno_text(int e) {
  return std::strerror(e);
}

}  // namespace

Result<std::vector<std::uint32_t>> ipv4_default_route_interfaces() {
  Fd sock{::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)};
  if (sock.fd < 0) return err(errno_text(errno));

  struct {
    nlmsghdr hdr;
    rtmsg msg;
  } req{};
  // The length covers the header plus the rtmsg, and AF_INET limits the dump to IPv4 routes.
  req.hdr.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  req.hdr.nlmsg_type = RTM_GETROUTE;
  req.hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.hdr.nlmsg_seq = 1;
  req.msg.rtm_family = AF_INET;
  if (::send(sock.fd, &req, req.hdr.nlmsg_len, 0) < 0) return err(errno_text(errno));

  std::vector<std::uint32_t> out;
  std::vector<char> buf(1 << 16);
  // A dump can span several reads, so the loop ends only at NLMSG_DONE, an error message or a
  // failed read.
  for (;;) {
    ssize_t n = ::recv(sock.fd, buf.data(), buf.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    auto len = static_cast<unsigned int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, len);
         h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_type == NLMSG_DONE) return out;
      if (h->nlmsg_type == NLMSG_ERROR) {
        auto* e = static_cast<nlmsgerr*>(NLMSG_DATA(h));
        // The kernel reports the error as a negative errno value, so it is negated before it is
        // turned into text.
        return err(errno_text(-e->error));
      }
      if (h->nlmsg_type != RTM_NEWROUTE) continue;
      auto* rt = static_cast<rtmsg*>(NLMSG_DATA(h));
      // A default route has a destination prefix length of 0, and entries of the local table are
      // left out.
      if (rt->rtm_family != AF_INET || rt->rtm_dst_len != 0 || rt->rtm_table == RT_TABLE_LOCAL)
        continue;
      if (rt->rtm_type != RTN_UNICAST) continue;
      int attr_len = static_cast<int>(RTM_PAYLOAD(h));
      // Each RTA_OIF attribute adds one index, so a route without one adds nothing. Two default
      // routes through the same interface give the same index twice.
      for (auto* a = RTM_RTA(rt); RTA_OK(a, attr_len); a = RTA_NEXT(a, attr_len)) {
        if (a->rta_type == RTA_OIF) {
          std::uint32_t oif;
          // The attribute data may not be aligned for a direct 32-bit read.
          std::memcpy(&oif, RTA_DATA(a), sizeof(oif));
          out.push_back(oif);
        }
      }
    }
  }
}

Result<std::vector<Adapter>> list_adapters() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return err(errno_text(errno));
  UniqueHandle<ifaddrs, ::freeifaddrs> list(raw);

  std::vector<Adapter> out;
  // Searches by name, so an interface listed once per address family becomes one adapter.
  // if_nametoindex gives 0 for a name it cannot resolve.
  auto find_or_add = [&](const char* name) -> Adapter& {
    auto it =
        std::find_if(out.begin(), out.end(), [&](const Adapter& a) { return a.name == name; });
    if (it != out.end()) return *it;
    out.push_back(Adapter{::if_nametoindex(name), name, {}});
    return out.back();
  };
  // The link entries come first, in interface order; addresses follow in the kernel's order.
  for (ifaddrs* p = raw; p; p = p->ifa_next) {
    if (!p->ifa_name) continue;
    Adapter& a = find_or_add(p->ifa_name);
    if (p->ifa_addr && p->ifa_addr->sa_family == AF_INET) {
      char text[INET_ADDRSTRLEN] = {};
      auto* sin = reinterpret_cast<sockaddr_in*>(p->ifa_addr);
      // An address that inet_ntop cannot convert is dropped without an error.
      if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text))
        a.ipv4_addresses.emplace_back(text);
    }
  }
  return out;
}

}  // namespace quillon::platform
