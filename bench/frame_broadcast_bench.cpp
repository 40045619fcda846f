// Cost of fanning one encoded frame out to many screen-sharing connections.
//
// BM_BroadcastFanOut: the broadcast alone (send, then every receiver takes the frame).
// BM_WriterWake: the whole hand-off to connections that wait on strands of a runtime of 4
// threads, in the two shapes a connection's writer can take: "post", a Beast-style writer that
// the receiver's waker posts to the strand and that starts its write there, and "channel", a
// writer coroutine that waits on an Asio concurrent_channel which the waker rings. The write is
// a post of its completion, as a socket's write that completes at once is. Each frame is sent
// once every writer has taken the one before; the figure is the process's CPU time per frame.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "streaming/frame_broadcast.h"

namespace {

namespace asio = boost::asio;

void BM_BroadcastFanOut(benchmark::State& state) {
  quillon::FrameBroadcast ch;
  std::vector<quillon::FrameReceiver> rx;
  for (int i = 0; i < state.range(0); ++i) rx.push_back(ch.subscribe());
  std::vector<std::uint8_t> frame(60000, 7);
  for (auto _ : state) {
    (void)ch.send(frame);
    for (auto& r : rx) benchmark::DoNotOptimize(r.try_receive());
  }
}
BENCHMARK(BM_BroadcastFanOut)->Arg(1)->Arg(10)->Arg(100);

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Runtime {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::thread> threads;
  Runtime() {
    for (int i = 0; i < 4; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~Runtime() {
    guard.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
};

// Counts the frames the writers took, and wakes the sender when all have taken the last one.
struct Taken {
  std::atomic<std::uint64_t> count{0};
  void add() {
    count.fetch_add(1);
    count.notify_one();
  }
  void wait_for(std::uint64_t n) {
    for (std::uint64_t seen = count.load(); seen < n; seen = count.load()) count.wait(seen);
  }
};

// A Beast-style writer: woken by a post to its strand, it takes frames and writes until none is
// left, the write's completion starting the next.
struct PostWriter : std::enable_shared_from_this<PostWriter> {
  asio::strand<asio::io_context::executor_type> strand;
  quillon::FrameReceiver rx;
  Taken& taken;
  bool writing = false;
  PostWriter(asio::io_context& io, quillon::FrameReceiver r, Taken& t)
      : strand(asio::make_strand(io)), rx(std::move(r)), taken(t) {}
  void watch() {
    rx.set_waker([weak = weak_from_this()] {
      if (auto self = weak.lock()) asio::post(self->strand, [self] { self->write_next(); });
    });
  }
  void stop() {}
  void write_next() {
    if (writing) return;
    auto item = rx.try_receive();
    if (item.status != quillon::FrameReceiver::Status::kFrame) return;
    writing = true;
    taken.add();
    asio::post(strand, [self = shared_from_this(), frame = std::move(item.frame)] {
      self->writing = false;
      self->write_next();
    });
  }
};

// A writer coroutine that waits on a concurrent_channel which the receiver's waker rings.
struct ChannelWriter : std::enable_shared_from_this<ChannelWriter> {
  using Bell = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  asio::strand<asio::io_context::executor_type> strand;
  quillon::FrameReceiver rx;
  Taken& taken;
  Bell bell;
  std::atomic<bool> done{false};
  ChannelWriter(asio::io_context& io, quillon::FrameReceiver r, Taken& t)
      : strand(asio::make_strand(io)), rx(std::move(r)), taken(t), bell(strand, 1) {}
  void stop() {
    bell.close();
    done.wait(false);
  }
  void watch() {
    rx.set_waker([weak = weak_from_this()] {
      if (auto self = weak.lock()) (void)self->bell.try_send(boost::system::error_code{});
    });
    asio::co_spawn(strand, run(shared_from_this()), asio::detached);
  }
  static asio::awaitable<void> run(std::shared_ptr<ChannelWriter> self) {
    for (;;) {
      auto [ec] = co_await self->bell.async_receive(asio::as_tuple(asio::use_awaitable));
      if (ec) {
        self->done.store(true);
        self->done.notify_one();
        co_return;
      }
      for (;;) {
        auto item = self->rx.try_receive();
        if (item.status != quillon::FrameReceiver::Status::kFrame) break;
        self->taken.add();
        co_await asio::post(self->strand, asio::use_awaitable);  // the write
      }
    }
  }
};

template <class Writer>
void BM_WriterWake(benchmark::State& state) {
  const auto viewers = static_cast<std::uint64_t>(state.range(0));
  auto runtime = std::make_unique<Runtime>();
  quillon::FrameBroadcast broadcast;
  Taken taken;
  std::vector<std::shared_ptr<Writer>> writers;
  for (std::uint64_t i = 0; i < viewers; ++i) {
    writers.push_back(std::make_shared<Writer>(runtime->io, broadcast.subscribe(), taken));
    writers.back()->watch();
  }
  std::vector<std::uint8_t> frame(4096, 7);
  std::uint64_t sent = 0;
  const double cpu0 = cpu_seconds();
  for (auto _ : state) {
    (void)broadcast.send(frame);
    ++sent;
    taken.wait_for(sent * viewers);
  }
  const double cpu = cpu_seconds() - cpu0;
  state.counters["cpu_us_per_frame"] = cpu * 1e6 / static_cast<double>(sent);
  state.counters["cpu_us_per_viewer"] = cpu * 1e6 / static_cast<double>(sent * viewers);
  for (auto& w : writers) w->stop();
  writers.clear();
  runtime.reset();
}
BENCHMARK_TEMPLATE(BM_WriterWake, PostWriter)->Arg(1)->Arg(10)->Arg(100)->UseRealTime();
BENCHMARK_TEMPLATE(BM_WriterWake, ChannelWriter)->Arg(1)->Arg(10)->Arg(100)->UseRealTime();

}  // namespace
