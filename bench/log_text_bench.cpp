// Outside text on its way into a log line: the token removal on the nested text that made the
// first removal quadratic, next to that first removal, and the whole treatment of a huge device
// name.
#include <benchmark/benchmark.h>

#include <string>

#include "base/log_text.h"
#include "support/token_removal_reference.h"

namespace quillon {
namespace {

const std::string kToken = "3f2b8c1e-4d5a-4b6c-9e7f-0a1b2c3d4e5f";

// token[:18] n times, then token[18:] n times: every removal forms the next occurrence.
std::string nested(size_t bytes) {
  const size_t n = bytes / kToken.size();
  std::string text;
  text.reserve(n * kToken.size());
  for (size_t i = 0; i < n; ++i) text.append(kToken, 0, 18);
  for (size_t i = 0; i < n; ++i) text.append(kToken, 18);
  return text;
}

void BM_RemoveEveryNested(benchmark::State& state) {
  const std::string text = nested(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(remove_every(text, kToken));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RemoveEveryNested)
    ->RangeMultiplier(4)
    ->Range(16 << 10, 16 << 20)
    ->Unit(benchmark::kMillisecond);

void BM_RemoveByRoundsNested(benchmark::State& state) {
  const std::string text = nested(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(test::remove_by_rounds(text, kToken));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RemoveByRoundsNested)
    ->RangeMultiplier(4)
    ->Range(16 << 10, 256 << 10)
    ->Unit(benchmark::kMillisecond);

// An 8 MiB device name without the token, as "Auth request" logs it.
void BM_LogTextHugeName(benchmark::State& state) {
  const std::string name(8 << 20, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(log_text(name, kToken));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * name.size()));
}
BENCHMARK(BM_LogTextHugeName)->Unit(benchmark::kMillisecond);

// What every received message pays: a short text.
void BM_LogTextShort(benchmark::State& state) {
  const std::string text = R"({"type":"input","event":{"action":"mouse_move","x":812,"y":430}})";
  for (auto _ : state) benchmark::DoNotOptimize(log_text(text, kToken));
}
BENCHMARK(BM_LogTextShort);

}  // namespace
}  // namespace quillon
