// How a phone's address is written in log lines and requests, and whether it is the tunnel's.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>

namespace quillon {

// The IP address alone, IPv4-mapped addresses as IPv4.
std::string peer_ip_text(const boost::asio::ip::address& address);

// The IP address, a colon and the port.
std::string peer_endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint);

// Any address of 127.0.0.0/8, also IPv4-mapped: where the local tunnel client connects from.
bool is_loopback(const boost::asio::ip::address& address);

}  // namespace quillon
