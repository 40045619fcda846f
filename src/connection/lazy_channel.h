// LazyChannel: Asio's channel with a buffer that takes memory only while something is in it, so
// that a connection that never shows the token costs the program little.
//
// Used on one executor (the connection's strand), like any Asio channel.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/experimental/channel_traits.hpp>
#include <boost/container/deque.hpp>

namespace quillon {

template <class... Signatures>
struct LazyBufferTraits : boost::asio::experimental::channel_traits<Signatures...> {
  template <class... NewSignatures>
  struct rebind {
    using other = LazyBufferTraits<NewSignatures...>;
  };
  template <class Element>
  struct container {
    using type = boost::container::deque<Element>;
  };
};

template <class Signature>
using LazyChannel = boost::asio::experimental::basic_channel<boost::asio::any_io_executor,
                                                             LazyBufferTraits<>, Signature>;

}  // namespace quillon
