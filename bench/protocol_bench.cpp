// Reading and writing phone messages: the small messages a phone sends all the time and the two
// largest replies the program writes.
#include <benchmark/benchmark.h>

#include <string>

#include "protocol/protocol.h"

namespace quillon {
namespace {

// Builds a listing of count entries under one path, where every tenth entry (i % 10 == 0) is a
// directory with no extension and no size, and the rest are ".pdf" files sized 40960 + i; for
// example, i = 0 gives "report-0" with no size and i = 3 gives "report-3.pdf" with size 40963.
WsMessage directory_of(int count) {
  msg::DirectoryContents listing{"/home/user/Documents", {}};
  for (int i = 0; i < count; ++i) {
    std::string name = "report-" + std::to_string(i) + (i % 10 == 0 ? "" : ".pdf");
    listing.entries.push_back(
        FileEntry{name, listing.path + "/" + name, i % 10 == 0,
                  i % 10 == 0 ? std::nullopt : std::optional<std::uint64_t>(40960u + i)});
  }
  return listing;
}

// Entry i has no second field when i % 3 == 0, only entry 0 sets the first flag, and every i % 7
// == 0 sets the second; for example, i = 1 gives "org.example.app1" with both flags false.
WsMessage apps_of(int count) {
  msg::RunningApps apps;
  for (int i = 0; i < count; ++i) {
    apps.apps.push_back(
        RunningApp{"Application " + std::to_string(i),
                   i % 3 == 0 ? std::nullopt
                              : std::optional<std::string>("org.example.app" + std::to_string(i)),
                   i == 0, i % 7 == 0});
  }
  return apps;
}

// The array is built once, on the first call; which is not checked, so it must stay within 0 to 6,
// in the same order as kNames.
const WsMessage& sample(int which) {
  static const WsMessage samples[] = {
      msg::Input{input::MouseMove{812, 430}},
      msg::Input{input::MouseClick{812, 430, "left"}},
      msg::Input{input::KeyType{"hello"}},
      msg::Auth{"3f2b8c1e-4d5a-4b6c-9e7f-0a1b2c3d4e5f", "Pixel 8", false},
      msg::SetViewport{120, 340, 1080, 2400, "high"},
      directory_of(1000),
      apps_of(100),
  };
  return samples[which];
}

const char* const kNames[] = {
    "input_mouse_move", "input_mouse_click",       "input_key_type",  "auth",
    "set_viewport",     "directory_contents_1000", "running_apps_100"};

void BM_Read(benchmark::State& state) {
  // The text is written once before the loop, so only parsing is timed.
  const std::string text = to_json_text(sample(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto message = parse_ws_message(text);
    benchmark::DoNotOptimize(message);
  }
  state.SetLabel(kNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Write(benchmark::State& state) {
  const WsMessage& message = sample(static_cast<int>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = to_json_text(message);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetLabel(kNames[state.range(0)]);
  // The size of the last text written stands for every iteration's bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// DenseRange(0, 6) runs one case per entry of samples, from input_mouse_move up to
// running_apps_100.
BENCHMARK(BM_Read)->DenseRange(0, 6);
BENCHMARK(BM_Write)->DenseRange(0, 6);

}  // namespace
}  // namespace quillon
