// Bad input for the WebSocket server, for a bounded time: malformed frames, oversized messages,
// random JSON and valid messages with random field values, from many connections at once.
//
// The server runs in this process on its own program state (with the real input controller on the
// test's X display); clients of the test's own speak raw TCP, so that they can break every rule
// of the framing. Throughout the run the server must keep accepting and an admitted phone must
// keep getting answers; under the sanitizer build any crash, leak or undefined behaviour fails it.
//
// QUILLON_WS_FUZZ_SECONDS sets the duration (default QUILLON_WS_FUZZ_DEFAULT_SECONDS) and
// QUILLON_WS_FUZZ_SEED the seed; the run prints how many executions (messages, frames and
// handshakes sent) it made.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/startup.h"
#include "base/runtime.h"
#include "connection/server.h"
#include "control/input_controller.h"
#include "protocol/message_fields.h"
#include "protocol/protocol.h"
#include "support/eventually.h"
#include "support/exit_at_end.h"
#include "support/stdout_capture.h"

#ifndef QUILLON_WS_FUZZ_DEFAULT_SECONDS
#define QUILLON_WS_FUZZ_DEFAULT_SECONDS 30
#endif

namespace quillon {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

constexpr size_t kMaxMessage = 16 * 1024 * 1024;

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : g_(seed) {}
  std::uint64_t next() { return g_(); }
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(g_() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <class T, size_t N>
  const T& pick(const std::array<T, N>& a) {
    return a[below(N)];
  }

 private:
  std::mt19937_64 g_;
};

// ---- Random text and JSON ----

constexpr std::array<std::string_view, 24> kWords = {
    "",       "~",      "/",        "..",           "h264", "H.264", "jpeg",  "left",
    "right",  "middle", "up",       "down",         "high", "enter", "cmd+c", "ctrl+shift+t",
    "escape", "a",      "Terminal", "\xe3\x83\x93", "\"",   "\\",    "null",  "\xf0\x9f\x98\x80"};

std::string random_text(Rng& r) {
  std::string s;
  switch (r.below(6)) {
    case 0:
      return std::string(r.pick(kWords));
    case 1:  // printable ASCII
      for (size_t n = r.below(40); n > 0; --n) s += static_cast<char>(0x20 + r.below(95));
      return s;
    case 2:  // any bytes: invalid UTF-8 is written as it is
      for (size_t n = r.below(40); n > 0; --n) s += static_cast<char>(r.below(256));
      return s;
    case 3: {  // whole characters of every length, control characters included
      constexpr std::array<std::string_view, 8> kChars = {
          "\x01", "\n", "\x7f", "\xc3\xa9", "\xe2\x80\x99", "\xef\xbf\xbd", "\xf0\x9f\x98\x80",
          "'"};
      for (size_t n = r.below(30); n > 0; --n) s += r.pick(kChars);
      return s;
    }
    case 4:  // long
      return std::string(r.chance(5) ? 70000 + r.below(1000) : 200 + r.below(5000),
                         static_cast<char>('a' + r.below(26)));
    default:
      return std::string(r.pick(kWords)) + std::to_string(r.next());
  }
}

void json_string(Rng& r, std::string& out) {
  out += '"';
  for (size_t n = r.below(12); n > 0; --n) {
    switch (r.below(8)) {
      case 0:
        out += "\\u";
        out += fmt::format("{:04x}", r.below(0x10000));
        break;  // lone surrogates too
      case 1:
        out += "\\ud83d\\ude00";
        break;
      case 2:
        out += "\\n\\t\\\"\\\\\\/";
        break;
      case 3:
        out += static_cast<char>(r.below(32));
        break;  // a raw control character
      case 4:
        out += "\\x";
        break;  // no such escape
      default:
        out += static_cast<char>('a' + r.below(26));
    }
  }
  if (!r.chance(3)) out += '"';
}

constexpr std::array<std::string_view, 14> kNumbers = {"0",
                                                       "-0",
                                                       "1",
                                                       "-1",
                                                       "2147483647",
                                                       "2147483648",
                                                       "-2147483649",
                                                       "4294967296",
                                                       "18446744073709551615",
                                                       "18446744073709551616",
                                                       "1.5",
                                                       "1e3",
                                                       "1e400",
                                                       "-9223372036854775809"};

void json_value(Rng& r, std::string& out, int depth) {
  if (depth > 140) {
    out += "0";
    return;
  }
  const bool deep = depth > 0 && r.chance(2);  // now and then a chain past the nesting limit
  switch (deep ? 7 : r.below(8)) {
    case 0:
      out += r.pick(std::array<std::string_view, 3>{"null", "true", "false"});
      break;
    case 1:
      out += r.pick(kNumbers);
      break;
    case 2:
      json_string(r, out);
      break;
    case 3:
      out += std::to_string(static_cast<std::int64_t>(r.next()));
      break;
    case 4:
    case 5: {
      out += '{';
      for (size_t n = r.below(5); n > 0; --n) {
        json_string(r, out);
        out += ':';
        json_value(r, out, depth + 1);
        if (n > 1) out += ',';
      }
      out += '}';
      break;
    }
    default: {
      out += '[';
      for (size_t n = deep ? 1 : r.below(5); n > 0; --n) {
        json_value(r, out, depth + 1);
        if (n > 1) out += ',';
      }
      out += ']';
    }
  }
}

// ---- Valid messages with random field values, from the protocol's own field tables ----

template <class T>
T random_int(Rng& r) {
  using L = std::numeric_limits<T>;
  switch (r.below(6)) {
    case 0:
      return L::min();
    case 1:
      return L::max();
    case 2:
      return 0;
    case 3:
      return static_cast<T>(r.below(3000));
    case 4:
      return L::is_signed ? static_cast<T>(-static_cast<std::int64_t>(r.below(3000))) : T(1);
    default:
      return static_cast<T>(r.next());
  }
}

struct Context {
  std::string token;
};

template <class T>
void fill(T& v, Rng& r, const Context& ctx);

template <class Variant, size_t... I>
void fill_alternative(Variant& v, size_t k, Rng& r, const Context& ctx, std::index_sequence<I...>) {
  ((k == I ? (fill(v.template emplace<I>(), r, ctx), 0) : 0), ...);
}

template <class T>
void fill(T& v, Rng& r, const Context& ctx) {
  if constexpr (std::is_same_v<T, std::string>) {
    v = random_text(r);
  } else if constexpr (std::is_same_v<T, bool>) {
    v = r.chance(50);
  } else if constexpr (std::is_integral_v<T>) {
    v = random_int<T>(r);
  } else if constexpr (protocol::kIsOptional<T>) {
    if (r.chance(30)) {
      v.reset();
    } else {
      typename T::value_type inner{};
      fill(inner, r, ctx);
      v = std::move(inner);
    }
  } else if constexpr (protocol::kIsVector<T>) {
    v.resize(r.below(4));
    for (auto& e : v) fill(e, r, ctx);
  } else if constexpr (std::is_same_v<T, InputEvent>) {
    fill_alternative(v, r.below(std::variant_size_v<InputEvent>), r, ctx,
                     std::make_index_sequence<std::variant_size_v<InputEvent>>{});
  } else if constexpr (std::is_same_v<T, msg::Input>) {
    fill(v.event, r, ctx);
  } else if constexpr (protocol::Reflected<T>) {
    protocol::for_each_field<T>([&](const auto& field) { fill(v.*(field.member), r, ctx); });
    if constexpr (std::is_same_v<T, msg::Auth>) {
      if (r.chance(60)) v.token = ctx.token;
    }
  } else {
    static_assert(std::is_empty_v<T>, "a message kind the generator cannot fill");
  }
}

// Kinds that would run the generated text as a command or act outside the test's own display:
// a phone may ask for those, but not a fuzzer on a developer's machine.
template <class T>
constexpr bool kLeftOut = std::is_same_v<T, msg::ShellExecute> || std::is_same_v<T, msg::Execute> ||
                          std::is_same_v<T, msg::OpenFile> || std::is_same_v<T, msg::QuitApp> ||
                          std::is_same_v<T, msg::PtyInput>;
// Kinds that start a child process or a WebRTC stack each, or grow the command list that every
// admission sends: a few per run.
template <class T>
constexpr bool kCostly = std::is_same_v<T, msg::PtyStart> || std::is_same_v<T, msg::StartWebRTC> ||
                         std::is_same_v<T, msg::AddCommand>;

std::atomic<int> costly_budget{64};

template <size_t... I>
bool random_message(WsMessage& m, Rng& r, const Context& ctx, std::index_sequence<I...>) {
  const size_t k = r.below(sizeof...(I));
  bool ok = false;
  ((k == I ? (
                 ok =
                     [&] {
                       using T = std::variant_alternative_t<I, WsMessage>;
                       if constexpr (kLeftOut<T>) {
                         return false;
                       } else {
                         if constexpr (kCostly<T>) {
                           if (costly_budget.fetch_sub(1) <= 0) return false;
                         }
                         fill(m.template emplace<I>(), r, ctx);
                         return true;
                       }
                     }(),
                 0)
           : 0),
   ...);
  return ok;
}

std::string valid_message_text(Rng& r, const Context& ctx) {
  WsMessage m;
  while (!random_message(m, r, ctx, std::make_index_sequence<std::variant_size_v<WsMessage>>{})) {
  }
  return to_json_text(m);
}

// Small damage to a valid text: a flipped byte, a cut, an insertion, a repeated key.
std::string mutate(std::string s, Rng& r) {
  for (size_t n = 1 + r.below(3); n > 0 && !s.empty(); --n) {
    const size_t at = r.below(s.size());
    switch (r.below(6)) {
      case 0:
        s[at] = static_cast<char>(s[at] ^ (1 << r.below(8)));
        break;
      case 1:
        s.erase(at, r.below(8));
        break;
      case 2:
        s.insert(at, 1, static_cast<char>(r.below(256)));
        break;
      case 3:
        s.insert(1, "\"type\":\"auth\",");
        break;
      case 4:
        s.insert(at, r.pick(kNumbers));
        break;
      default:
        s.resize(at);
        break;
    }
  }
  return s;
}

// ---- WebSocket framing by hand ----

struct FrameShape {
  bool fin = true;
  bool masked = true;
  std::uint8_t rsv = 0;
  int length_form = -1;                  // -1 the shortest; 0 seven bits, 1 sixteen, 2 sixty-four
  std::optional<std::uint64_t> claimed;  // a length that differs from the payload's

  FrameShape& unfinished() {
    fin = false;
    return *this;
  }
  FrameShape& unmasked() {
    masked = false;
    return *this;
  }
  FrameShape& with_rsv(std::uint8_t bits) {
    rsv = bits;
    return *this;
  }
  FrameShape& with_form(int form) {
    length_form = form;
    return *this;
  }
  FrameShape& claiming(std::uint64_t length) {
    claimed = length;
    return *this;
  }
};

std::string ws_frame(std::uint8_t opcode, std::string_view payload, Rng& r, FrameShape shape = {}) {
  std::string f;
  f += static_cast<char>((shape.fin ? 0x80 : 0) | ((shape.rsv & 7) << 4) | (opcode & 0x0f));
  const std::uint64_t len = shape.claimed.value_or(payload.size());
  int form = shape.length_form;
  if (form < 0) form = len < 126 ? 0 : len <= 0xffff ? 1 : 2;
  const char mask_bit = shape.masked ? static_cast<char>(0x80) : 0;
  if (form == 0) {
    f += static_cast<char>(mask_bit | static_cast<char>(len & 0x7f));
  } else if (form == 1) {
    f += static_cast<char>(mask_bit | 126);
    f += static_cast<char>((len >> 8) & 0xff);
    f += static_cast<char>(len & 0xff);
  } else {
    f += static_cast<char>(mask_bit | 127);
    for (int i = 7; i >= 0; --i) f += static_cast<char>((len >> (8 * i)) & 0xff);
  }
  std::array<std::uint8_t, 4> key{};
  if (shape.masked) {
    for (auto& k : key) k = static_cast<std::uint8_t>(r.below(256));
    for (auto k : key) f += static_cast<char>(k);
  }
  const size_t start = f.size();
  f.append(payload);
  if (shape.masked)
    for (size_t i = 0; i < payload.size(); ++i)
      f[start + i] = static_cast<char>(static_cast<std::uint8_t>(f[start + i]) ^ key[i % 4]);
  return f;
}

constexpr std::uint8_t kCont = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10;

// A raw TCP client whose socket operations give up after a while, so a connection that the
// server has stopped reading never holds the fuzzer up for long.
class RawClient {
 public:
  // Sends that gave up because the server read nothing for the whole time-out.
  static inline std::atomic<std::uint64_t> stalls{0};

  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool connect() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    // A connection held up by its own request (an approval waits 30 s) is given up quickly.
    timeval send_wait{0, 500000};
    timeval receive_wait{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &send_wait, sizeof send_wait);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &receive_wait, sizeof receive_wait);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(SERVER_PORT);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }

  // Sends everything or gives up; what the server sent meanwhile is read and dropped, unless
  // the caller still wants to read it.
  bool send(std::string_view data, bool drain_replies = true) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ++stalls;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
      if (drain_replies) drain();
    }
    return true;
  }

  void drain() {
    static thread_local char buf[65536];
    while (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
  }

  // The opening handshake; true when the server switched protocols.
  bool handshake() {
    if (!send("GET / HTTP/1.1\r\nHost: 127.0.0.1:9876\r\nUpgrade: websocket\r\n"
              "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\n\r\n",
              /*drain_replies=*/false))
      return false;
    std::string reply;
    char c;
    while (reply.find("\r\n\r\n") == std::string::npos && reply.size() < 4096) {
      if (::recv(fd_, &c, 1, 0) != 1) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) ++stalls;
        return false;
      }
      reply += c;
    }
    return reply.rfind("HTTP/1.1 101", 0) == 0;
  }

 private:
  int fd_ = -1;
};

// ---- A well-behaved phone (Beast), to check that the server still serves ----

// Every operation gives up after `timeout_`: a server that stopped serving fails the check
// instead of hanging it.
class Phone {
 public:
  explicit Phone(std::chrono::seconds timeout) : timeout_(timeout) {}

  bool open() {
    const asio::ip::tcp::endpoint server{asio::ip::make_address_v4("127.0.0.1"), SERVER_PORT};
    return run([&](auto done) { ws_.next_layer().async_connect(server, done); }) &&
           run([&](auto done) { ws_.async_handshake("127.0.0.1", "/", done); });
  }

  bool send(const std::string& text) {
    ws_.text(true);
    return run([&](auto done) {
      ws_.async_write(asio::buffer(text),
                      [done](boost::system::error_code ec, size_t) { done(ec); });
    });
  }

  // The next text message whose "type" is `type`; empty on error or time-out.
  std::string next(std::string_view type) {
    const std::string tag = fmt::format("{{\"type\":\"{}\"", type);
    for (;;) {
      beast::flat_buffer buffer;
      if (!run([&](auto done) {
            ws_.async_read(buffer, [done](boost::system::error_code ec, size_t) { done(ec); });
          }))
        return {};
      if (!ws_.got_text()) continue;
      std::string text = beast::buffers_to_string(buffer.data());
      if (text.rfind(tag, 0) == 0) return text;
    }
  }

 private:
  // Runs one asynchronous operation to its end or to the time-out; true when it succeeded.
  template <class Start>
  bool run(Start start) {
    boost::system::error_code result = asio::error::would_block;
    start([&result](boost::system::error_code ec) { result = ec; });
    io_.restart();
    io_.run_for(timeout_);
    if (result == asio::error::would_block) {
      boost::system::error_code ignored;
      ws_.next_layer().close(ignored);
      io_.restart();
      io_.run();
      return false;
    }
    return !result;
  }

  std::chrono::seconds timeout_;
  asio::io_context io_;
  websocket::stream<asio::ip::tcp::socket> ws_{io_};
};

// ---- The run ----

class CountingEvents final : public DesktopEvents {
 public:
  void emit(std::string_view, std::string) override { ++count; }
  std::atomic<std::uint64_t> count{0};
};

struct Tally {
  std::atomic<std::uint64_t> executions{0};
  std::atomic<std::uint64_t> connections{0};
  void add(std::uint64_t n = 1) { executions += n; }
};

// One connection of malformed frames after a good handshake.
void malformed_frames(RawClient& c, Rng& r, Tally& t) {
  for (size_t n = 1 + r.below(6); n > 0; --n) {
    std::string f;
    std::string text = valid_message_text(r, Context{});
    switch (r.below(18)) {
      case 0:
        f = ws_frame(static_cast<std::uint8_t>(
                         r.pick(std::array<int, 10>{3, 4, 5, 6, 7, 11, 12, 13, 14, 15})),
                     "x", r);
        break;
      case 1:
        f = ws_frame(kText, text, r,
                     FrameShape().with_rsv(static_cast<std::uint8_t>(1 + r.below(7))));
        break;
      case 2:
        f = ws_frame(kText, text, r, FrameShape().unmasked());
        break;
      case 3:
        f = ws_frame(kPing, std::string(126 + r.below(200), 'p'), r);
        break;
      case 4:
        f = ws_frame(kPing, "p", r, FrameShape().unfinished());
        break;
      case 5:
        f = ws_frame(kCont, text, r);
        break;
      case 6:
        f = ws_frame(kText, "\xff\xfe\xc3\x28 \xed\xa0\x80", r);
        break;
      case 7:
        f = ws_frame(kText, text, r, FrameShape().unfinished()) + ws_frame(kText, text, r);
        break;
      case 8:
        f = ws_frame(
            kText, text, r,
            FrameShape().with_form(text.size() < 126 ? 1 + static_cast<int>(r.below(2)) : 2));
        break;
      case 9:
        f = ws_frame(kBinary, "", r,
                     FrameShape().with_form(2).claiming((1ull << 63) + r.below(1000)));
        break;
      case 10:
        f = ws_frame(kClose, "\x03", r);
        break;
      case 11:
        f = ws_frame(kClose,
                     r.pick(std::array<std::string_view, 4>{"\x03\xe7", "\x03\xed", "\x13\x88",
                                                            "\x03\xe8\xff"}),
                     r);
        break;
      case 12:
        f = ws_frame(kText, text, r, FrameShape().claiming(text.size() + 1000));
        break;  // cut short
      case 13:
        f = ws_frame(kPing, "are you there", r) + ws_frame(kPong, "", r);
        break;
      case 14:
        f = ws_frame(kBinary, random_text(r), r);
        break;
      case 15: {  // a valid message in fragments with a ping between them
        const size_t cut = text.size() / 2;
        f = ws_frame(kText, text.substr(0, cut), r, FrameShape().unfinished()) +
            ws_frame(kPing, "", r) + ws_frame(kCont, text.substr(cut), r);
        break;
      }
      case 16:
        f = ws_frame(kText, "", r);
        break;
      default: {  // a frame cut anywhere, then the connection ends
        f = ws_frame(kText, text, r);
        f.resize(r.below(f.size()));
        t.add();
        c.send(f);
        return;
      }
    }
    t.add();
    if (!c.send(f)) return;
  }
}

// A message over the 16 MiB limit, whole or in fragments, or a header that claims one.
void oversized(RawClient& c, Rng& r, Tally& t) {
  switch (r.below(3)) {
    case 0: {
      std::string big(kMaxMessage + 1 + r.below(1000), 'a');
      big.replace(0, 30, "{\"type\":\"get_messages_chats\",\"");
      t.add();
      c.send(ws_frame(kText, big, r));
      break;
    }
    case 1: {
      const std::string part(1024 * 1024, 'b');
      t.add();
      if (!c.send(ws_frame(kText, "{\"pad\":\"", r, FrameShape().unfinished()))) return;
      for (int i = 0; i < 17; ++i) {
        t.add();
        if (!c.send(ws_frame(kCont, part, r, FrameShape().unfinished()))) return;
      }
      break;
    }
    default:
      t.add();
      c.send(ws_frame(kText, "{", r, FrameShape().claiming((1ull << 40) + r.below(1000))));
  }
}

// Texts of every sort on an open WebSocket, before and after a valid auth.
void texts(RawClient& c, Rng& r, Tally& t, const Context& ctx) {
  if (r.chance(70)) {
    std::string auth =
        fmt::format(R"({{"type":"auth","token":"{}","device_name":"fuzz","is_external":{}}})",
                    r.chance(90) ? ctx.token : "wrong", r.chance(95) ? "true" : "false");
    t.add();
    if (!c.send(ws_frame(kText, auth, r))) return;
  }
  for (size_t n = 1 + r.below(40); n > 0; --n) {
    std::string text;
    switch (r.below(4)) {
      case 0:
        json_value(r, text, 0);
        break;
      case 1:
        text = fmt::format("{{\"type\":\"{}\",", r.pick(kWords));
        json_value(r, text, 1);
        text += '}';
        break;
      case 2:
        text = mutate(valid_message_text(r, ctx), r);
        break;
      default:
        text = valid_message_text(r, ctx);
    }
    t.add();
    if (!c.send(ws_frame(r.chance(95) ? kText : kBinary, text, r))) return;
  }
  if (r.chance(50)) {
    t.add();
    c.send(ws_frame(kClose, "\x03\xe8", r));
  }
}

std::atomic<int> webrtc_budget{16};

// A plausible answer of a phone's WebRTC stack to the offer, one attribute a line.
constexpr std::array<std::string_view, 15> kAnswerLines = {
    "v=0",
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1",
    "s=-",
    "t=0 0",
    "a=group:BUNDLE 0",
    "a=msid-semantic: WMS",
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
    "c=IN IP4 0.0.0.0",
    "a=ice-ufrag:fzUf",
    "a=ice-pwd:fuzzfuzzfuzzfuzzfuzzfuzz",
    "a=ice-options:trickle",
    "a=fingerprint:sha-256 6B:8B:5D:EA:59:04:20:23:29:C8:87:1C:CC:87:32:BE:DD:8C:66:A5:8E:50:55:"
    "EA:8C:D3:B6:5C:09:5E:D6:BC",
    "a=setup:active",
    "a=mid:0",
    "a=sctp-port:5000"};

// That answer with lines left out, repeated or replaced, and bytes changed.
std::string random_answer(Rng& r) {
  std::string sdp;
  for (std::string_view line : kAnswerLines) {
    if (r.chance(5)) continue;
    sdp += r.chance(5) ? random_text(r) : std::string(line);
    sdp += r.chance(90) ? "\r\n" : "\n";
    if (r.chance(3)) sdp += std::string(line) + "\r\n";
  }
  return r.chance(30) ? mutate(std::move(sdp), r) : sdp;
}

std::string random_candidate(Rng& r) {
  std::string c = fmt::format(
      R"({{"candidate":"candidate:1 1 udp {} 10.77.0.2 {} typ host","sdpMid":"0","sdpMLineIndex":{},"usernameFragment":"fzUf"}})",
      r.next() % 4294967296u, r.below(70000), r.below(3));
  if (r.chance(30)) return mutate(std::move(c), r);
  if (r.chance(20)) {
    c.clear();
    json_value(r, c, 0);
  }
  return c;
}

// A WebRTC session asked for and then answered with a damaged answer and candidates.
void webrtc_signalling(RawClient& c, Rng& r, Tally& t, const Context& ctx) {
  if (webrtc_budget.fetch_sub(1) <= 0) return;
  const std::string auth = fmt::format(
      R"({{"type":"auth","token":"{}","device_name":"fuzz","is_external":true}})", ctx.token);
  t.add(2);
  if (!c.send(ws_frame(kText, auth, r)) ||
      !c.send(ws_frame(kText, R"({"type":"start_webrtc"})", r)))
    return;
  std::this_thread::sleep_for(std::chrono::milliseconds(200 + r.below(600)));
  WsMessage answer = msg::WebRTCAnswer{random_answer(r)};
  t.add();
  if (!c.send(ws_frame(kText, to_json_text(answer), r))) return;
  for (size_t n = r.below(6); n > 0; --n) {
    WsMessage candidate = msg::WebRTCIceCandidate{random_candidate(r)};
    t.add();
    if (!c.send(ws_frame(kText, to_json_text(candidate), r))) return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(r.below(1500)));
  if (r.chance(50)) {
    t.add();
    c.send(ws_frame(kText, R"({"type":"stop_webrtc"})", r));
  }
}

void fuzz_worker(std::uint64_t seed, Clock::time_point end, Tally& t, const Context& ctx) {
  Rng r(seed);
  while (Clock::now() < end) {
    RawClient c;
    if (!c.connect()) continue;
    ++t.connections;
    const size_t scenario = r.below(100);
    if (scenario < 8) {  // a broken handshake
      std::string req = r.chance(50) ? "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n\r\n"
                                     : random_text(r) + "\r\n\r\n";
      if (r.chance(20)) req = "GET / HTTP/1.1\r\nX: " + std::string(20000, 'h') + "\r\n\r\n";
      t.add();
      c.send(req);
      continue;
    }
    t.add();
    if (!c.handshake()) continue;
    if (scenario < 35) {
      malformed_frames(c, r, t);
    } else if (scenario < 37) {
      oversized(c, r, t);
    } else if (scenario < 39) {
      webrtc_signalling(c, r, t, ctx);
    } else {
      texts(c, r, t, ctx);
    }
  }
}

// Sends small made-up frames while anyone shares the screen, as the stream thread would.
void frame_feeder(const FrameBroadcast& frames, std::atomic<bool>& stop) {
  Rng r(7);
  while (!stop) {
    if (frames.receiver_count() > 0) {
      std::vector<std::uint8_t> f(1 + r.below(3000));
      for (auto& b : f) b = static_cast<std::uint8_t>(r.below(256));
      (void)frames.send(std::move(f));
    }
    std::this_thread::sleep_for(33ms);
  }
}

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

TEST(WsServerFuzz, KeepsServingThroughBadInput) {
  const std::uint64_t seconds =
      env_number("QUILLON_WS_FUZZ_SECONDS", QUILLON_WS_FUZZ_DEFAULT_SECONDS);
  const std::uint64_t seed = env_number("QUILLON_WS_FUZZ_SEED", std::random_device{}());

  auto [program, input_rx] = make_program();
  std::thread(run_input_controller, std::move(input_rx)).detach();
  auto events = std::make_shared<CountingEvents>();
  Runtime::global().start();
  spawn_server(program, events, StreamThread::kNone);
  ASSERT_TRUE(test::eventually([&] { return program.connection_info->get().has_value(); }))
      << "the server did not start listening";

  // The program's own lines (one per message received) would drown the report.
  test::StdoutCapture quiet("/dev/null");

  Context ctx{program.services->auth_token};
  Phone admitted(20s);
  ASSERT_TRUE(admitted.open());
  ASSERT_TRUE(admitted.send(fmt::format(
      R"({{"type":"auth","token":"{}","device_name":"checker","is_external":true}})", ctx.token)));
  ASSERT_NE(admitted.next("command_list"), "");

  Tally tally;
  std::atomic<bool> stop_feeder{false};
  std::thread feeder(frame_feeder, std::cref(program.services->screen->frames()),
                     std::ref(stop_feeder));
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  std::vector<std::thread> workers;
  for (std::uint64_t i = 0; i < 4; ++i)
    workers.emplace_back(fuzz_worker, seed + i, end, std::ref(tally), std::cref(ctx));

  // Meanwhile: the admitted phone keeps getting answers and new phones keep getting in.
  std::uint64_t answers = 0, accepted = 0;
  std::string failure;
  while (Clock::now() < end && failure.empty()) {
    if (!admitted.send(R"({"type":"get_messages_chats"})") ||
        admitted.next("messages_chats").empty()) {
      failure = "the admitted phone got no answer";
      break;
    }
    ++answers;
    if (answers % 4 == 0) {
      Phone fresh(20s);
      if (!fresh.open() || !fresh.send(R"({"type":"auth","token":"x","device_name":"late"})") ||
          fresh.next("auth_response") !=
              R"({"type":"auth_response","success":false,"screen_info":null})") {
        failure = "a new phone was not served";
        break;
      }
      ++accepted;
    }
    std::this_thread::sleep_for(200ms);
  }
  for (auto& w : workers) w.join();
  stop_feeder = true;
  feeder.join();
  const double took = std::chrono::duration<double>(Clock::now() - start).count();

  // After the storm: the same phone still gets an answer, a new one still gets in.
  if (failure.empty() &&
      (!admitted.send(R"({"type":"set_encoding_mode","mode":"jpeg"})") ||
       admitted.next("encoding_mode") != R"({"type":"encoding_mode","mode":"jpeg"})"))
    failure = "the admitted phone got no answer after the run";
  Phone last(20s);
  if (failure.empty() &&
      (!last.open() || !last.send(R"({"type":"auth","token":"x","device_name":"last"})") ||
       last.next("auth_response").empty()))
    failure = "a new phone was not served after the run";

  quiet.stop();
  std::fprintf(stderr,
               "[ws-fuzz] %llu executions over %llu connections in %.1f s (seed %llu); "
               "%llu answers to the admitted phone, %llu new phones served, %llu desktop events, "
               "%llu stalled sends\n",
               static_cast<unsigned long long>(tally.executions.load()),
               static_cast<unsigned long long>(tally.connections.load()), took,
               static_cast<unsigned long long>(seed), static_cast<unsigned long long>(answers),
               static_cast<unsigned long long>(accepted),
               static_cast<unsigned long long>(events->count.load()),
               static_cast<unsigned long long>(RawClient::stalls.load()));
  EXPECT_EQ(failure, "") << "seed " << seed;
  EXPECT_GT(tally.executions.load(), 0u);
}

}  // namespace
}  // namespace quillon
