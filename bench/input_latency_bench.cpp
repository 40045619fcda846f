// From a mouse_move put on the input queue to the motion event seen by an X client: the
// controller thread, the injector and the X server together. Run under a display (see README).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "control/input_controller.h"
#include "support/x_event_recorder.h"

int main() {
  using Clock = std::chrono::steady_clock;
  quillon::test::XEventRecorder recorder;
  auto [tx, rx] = quillon::make_channel<quillon::InputEvent>(0);
  std::thread controller(quillon::run_input_controller, std::move(rx));
  std::vector<double> us;
  constexpr int kMoves = 1000;
  for (int i = 0; i <= kMoves; ++i) {
    const int x = 100 + i % 500, y = 100 + i % 300;
    const auto start = Clock::now();
    tx.try_send(quillon::input::MouseMove{x, y});
    auto seen = recorder.take_until("motion " + std::to_string(x) + "," + std::to_string(y));
    if (seen.empty()) {
      std::fprintf(stderr, "move %d never arrived\n", i);
      return 1;
    }
    // The first move also opens the injector's connection.
    if (i > 0)
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  tx = quillon::InputSender();
  controller.join();
  std::sort(us.begin(), us.end());
  std::printf("mouse_move to motion event over %d moves: p50 %.0f us, p99 %.0f us, max %.0f us\n",
              kMoves, us[us.size() / 2], us[us.size() * 99 / 100], us.back());
}
