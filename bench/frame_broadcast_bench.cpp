// Cost of fanning one encoded frame out to many screen-sharing connections.
#include <benchmark/benchmark.h>

#include <vector>

#include "streaming/frame_broadcast.h"

namespace {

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

}  // namespace
