// The WebSocket H.264 path under a real X display (run it inside tests/support/sandbox --x11).
//
//   bench_ws_stream steps [frames]  per-frame work split into capture, crop/resize, I420 and
//   encode,
//                                   for the full screen and regions; the screen is repainted
//                                   (whole-screen change) before each frame, outside the timing
//   bench_ws_stream stream SECONDS  the stream thread itself with one subscriber; prints the frames
//                                   it received (CPU time: measure the process from outside)
//   bench_ws_stream idle SECONDS    the stream thread with no subscriber on whatever the screen
//                                   shows; prints its CPU use over SECONDS after a settling second
//   bench_ws_stream paint SECONDS FPS   repaints the whole screen FPS times a second (the changing
//                                   content for stream and for ffmpeg)
//   bench_ws_stream kernels [frames]  each per-frame image kernel on a random 1080p picture, in
//                                   its general form and its fastest, on the calling thread and
//                                   split over oneTBB (no display needed)
//   bench_ws_stream webrtc [frames]   the WebRTC H.264 path's frame (full screen to 480x270) on a
//                                   changing screen: capture, resize, encode
// See bench/README.md.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include "platform/screen_capture.h"
#include "streaming/encoding_mode.h"
#include "streaming/h264_encoder.h"
#include "streaming/webrtc_frame_encoder.h"
#include "streaming/ws_h264_stream.h"
#include "support/x_painter.h"

namespace quillon {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Wall and process CPU time of one step over many frames.
struct Samples {
  std::vector<double> wall_ms, cpu_ms;
  void add(Clock::time_point w0, double c0) {
    wall_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - w0).count());
    cpu_ms.push_back((cpu_seconds() - c0) * 1e3);
  }
  static double at(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty()
               ? 0
               : v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
  }
};

// The encoder and stream print their own lines on standard output: keep them out of the table.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

// The display with the moving pattern: paint() moves it by `shift` blocks, capture() polls until
// the frame of that change arrives (false, said on stderr, on failure).
struct MovingScreen {
  explicit MovingScreen(std::uint32_t blocks) : shift(blocks) {
    auto display = platform::open_primary_display();
    if (!display) {
      std::fprintf(stderr, "display: %s\n", display.error().c_str());
      return;
    }
    auto made = platform::create_capturer(*display);
    if (!made) {
      std::fprintf(stderr, "capturer: %s\n", made.error().c_str());
      return;
    }
    capturer = std::move(*made);
  }
  void paint() {
    painter.paint_blocks(phase += shift);
    painter.sync();
  }
  bool capture(platform::FrameView& frame) {
    std::string error;
    platform::PollResult r = platform::PollResult::kWouldBlock;
    for (int tries = 0; tries < 1000 && r == platform::PollResult::kWouldBlock; ++tries)
      r = capturer->poll(frame, error);
    if (r == platform::PollResult::kFrame) return true;
    std::fprintf(stderr, "capture: %s\n",
                 r == platform::PollResult::kError ? error.c_str() : "no frame");
    return false;
  }

  std::unique_ptr<platform::ScreenCapturer> capturer;
  test::XPainter painter;
  std::uint32_t phase = 0;
  std::uint32_t shift;
};

struct StepCase {
  const char* name;
  image::Rect crop;
};

int run_steps(int frames, std::uint32_t shift) {
  const StepCase cases[] = {
      {"1920x1080 full screen", {0, 0, 1920, 1080}},
      {"960x540 region at (480, 270)", {480, 270, 960, 540}},
      {"961x541 region at (480, 270), resized to 960x540", {480, 270, 961, 541}},
  };
  MovingScreen screen(shift);
  if (!screen.capturer) return 1;
  std::printf("%-50s %-12s %9s %9s %9s\n", "case", "step", "median ms", "p95 ms", "cpu ms");
  for (const StepCase& c : cases) {
    const std::uint32_t ew = ws_even_side(c.crop.width), eh = ws_even_side(c.crop.height);
    Samples capture, crop, i420, encode, total;
    image::TriangleResizer resizer;
    image::BgraImage resized;
    image::I420Image picture;
    {
      QuietStdout quiet;
      auto encoder = H264Encoder::create(ew, eh);
      if (!encoder) return std::fprintf(stderr, "encoder: %s\n", encoder.error().c_str()), 1;
      for (int i = -10; i < frames; ++i) {
        screen.paint();
        const auto w0 = Clock::now();
        const double c0 = cpu_seconds();
        platform::FrameView frame;
        if (!screen.capture(frame)) return 1;
        const bool keep = i >= 0;
        if (keep) capture.add(w0, c0);
        auto w = Clock::now();
        double cc = cpu_seconds();
        image::BgraView part = image::crop(
            image::BgraView{frame.data.data(), frame.width, frame.height, frame.pitch}, c.crop);
        if (ew != part.width || eh != part.height) {
          resizer.resize(part, ew, eh, resized);
          part = resized.view();
        }
        if (keep) crop.add(w, cc);
        w = Clock::now();
        cc = cpu_seconds();
        image::bgra_to_i420(part, picture);
        if (keep) i420.add(w, cc);
        w = Clock::now();
        cc = cpu_seconds();
        auto au = (*encoder)->encode_i420(picture);
        if (!au) {
          std::fprintf(stderr, "encode: %s\n", au.error().c_str());
          return 1;
        }
        if (keep) {
          encode.add(w, cc);
          total.add(w0, c0);
        }
      }
    }
    const std::pair<const char*, Samples*> rows[] = {{"capture", &capture},
                                                     {"crop/resize", &crop},
                                                     {"I420", &i420},
                                                     {"encode", &encode},
                                                     {"total", &total}};
    for (const auto& [step, s] : rows)
      std::printf("%-50s %-12s %9.3f %9.3f %9.3f\n", c.name, step, Samples::at(s->wall_ms, 0.5),
                  Samples::at(s->wall_ms, 0.95), Samples::at(s->cpu_ms, 0.5));
  }
  // The triangle resampler at the shrink the WebRTC path uses for full-screen H.264.
  {
    std::vector<std::uint8_t> src(platform::capture_row_pitch(1920) * 1080);
    for (size_t i = 0; i < src.size(); ++i)
      src[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    image::TriangleResizer resizer;
    image::BgraImage out;
    Samples s;
    for (int i = -5; i < frames; ++i) {
      const auto w0 = Clock::now();
      const double c0 = cpu_seconds();
      resizer.resize({src.data(), 1920, 1080, platform::capture_row_pitch(1920)}, 480, 270, out);
      if (i >= 0) s.add(w0, c0);
    }
    std::printf("%-50s %-12s %9.3f %9.3f %9.3f\n", "triangle resize 1920x1080 to 480x270", "resize",
                Samples::at(s.wall_ms, 0.5), Samples::at(s.wall_ms, 0.95),
                Samples::at(s.cpu_ms, 0.5));
  }
  return 0;
}

void print_row(const char* name, const char* step, const Samples& s) {
  std::printf("%-50s %-12s %9.3f %9.3f %9.3f\n", name, step, Samples::at(s.wall_ms, 0.5),
              Samples::at(s.wall_ms, 0.95), Samples::at(s.cpu_ms, 0.5));
}

template <class F>
Samples time_it(int frames, F&& f) {
  Samples s;
  for (int i = -5; i < frames; ++i) {
    const auto w0 = Clock::now();
    const double c0 = cpu_seconds();
    f();
    if (i >= 0) s.add(w0, c0);
  }
  return s;
}

int run_kernels(int frames) {
  const size_t pitch = platform::capture_row_pitch(1920);
  std::vector<std::uint8_t> src(pitch * 1081);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  const image::BgraView screen{src.data(), 1920, 1080, pitch};
  std::printf("%-50s %-12s %9s %9s %9s\n", "kernel", "form", "median ms", "p95 ms", "cpu ms");
  image::I420Image i420;
  for (const auto kernels : {image::Kernels::kGeneral, image::Kernels::kFastest}) {
    const char* form = kernels == image::Kernels::kGeneral ? "general" : "fastest";
    print_row("I420 1920x1080, calling thread", form,
              time_it(frames, [&] { image::bgra_to_i420(screen, i420, kernels); }));
    // As the row loops ran before: the row pairs split over oneTBB's workers, one part each.
    print_row("I420 1920x1080, oneTBB", form, time_it(frames, [&] {
                i420.reset(1920, 1080);
                tbb::parallel_for(
                    tbb::blocked_range<std::uint32_t>(0, 540),
                    [&](const tbb::blocked_range<std::uint32_t>& r) {
                      image::bgra_to_i420_rows(screen, i420, {2 * r.begin(), 2 * r.end()}, kernels);
                    },
                    tbb::static_partitioner());
              }));
  }
  struct Resize {
    const char* name;
    std::uint32_t sw, sh, dw, dh;
  };
  for (const Resize& r :
       {Resize{"triangle 961x541 to 960x540 (odd region)", 961, 541, 960, 540},
        Resize{"triangle 1920x1080 to 480x270 (WebRTC H.264)", 1920, 1080, 480, 270},
        Resize{"triangle 1921x1081 to 1920x1080 (odd screen)", 1921, 1081, 1920, 1080}}) {
    for (const auto kernels : {image::Kernels::kGeneral, image::Kernels::kFastest}) {
      image::TriangleResizer resizer(kernels);
      image::BgraImage out;
      print_row(r.name, kernels == image::Kernels::kGeneral ? "general" : "fastest",
                time_it(frames, [&] {
                  resizer.resize({src.data(), r.sw, r.sh, pitch}, r.dw, r.dh, out);
                }));
    }
  }
  for (const auto kernels : {image::Kernels::kGeneral, image::Kernels::kFastest}) {
    image::BgraImage out;
    print_row("nearest 1920x1080 to 960x540 (JPEG Large)",
              kernels == image::Kernels::kGeneral ? "general" : "fastest",
              time_it(frames, [&] { image::resize_nearest(screen, 960, 540, out, kernels); }));
  }
  return 0;
}

int run_webrtc(int frames, std::uint32_t shift) {
  MovingScreen screen(shift);
  if (!screen.capturer) return 1;
  Samples capture, frame_work, total;
  {
    QuietStdout quiet;
    SharedH264Encoder h264;
    WebRtcFrameEncoder encoder(h264);
    for (int i = -10; i < frames; ++i) {
      screen.paint();
      const auto w0 = Clock::now();
      const double c0 = cpu_seconds();
      platform::FrameView view;
      if (!screen.capture(view)) return 1;
      if (i >= 0) capture.add(w0, c0);
      const auto w1 = Clock::now();
      const double c1 = cpu_seconds();
      // Past the first frames' log lines, as a running session is.
      auto packets = encoder.encode_h264(view, {0, 0, view.width, view.height}, 1000 + i);
      if (!packets) return std::fprintf(stderr, "encode failed\n"), 1;
      if (i >= 0) {
        frame_work.add(w1, c1);
        total.add(w0, c0);
      }
    }
  }
  std::printf("%-50s %-12s %9s %9s %9s\n", "case", "step", "median ms", "p95 ms", "cpu ms");
  const char* name = "WebRTC H.264, 1920x1080 to 480x270";
  print_row(name, "capture", capture);
  print_row(name, "resize+enc", frame_work);
  print_row(name, "total", total);
  return 0;
}

// Runs the stream thread's loop on its own thread until `stop`, as the program does.
struct StreamThread {
  std::atomic<bool> enabled{true}, stop{false};
  CaptureRegionCell region;
  FrameBroadcast frames;
  std::thread thread{[this] {
    while (!stop.load()) run_ws_stream_turn(enabled, region, frames);
  }};
  void end() {
    stop = true;
    enabled = false;
    thread.join();
  }
};

int run_stream(double seconds) {
  QuietStdout quiet;
  StreamThread stream;
  FrameReceiver rx = stream.frames.subscribe();
  std::mutex mu;
  std::condition_variable cv;
  rx.set_waker([&] {
    std::lock_guard lock(mu);
    cv.notify_one();
  });
  std::uint64_t received = 0;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    auto item = rx.try_receive();
    if (item.status == FrameReceiver::Status::kFrame) {
      ++received;
    } else if (item.status == FrameReceiver::Status::kLagged) {
      received += item.missed;
    } else {
      std::unique_lock lock(mu);
      cv.wait_for(lock, 50ms, [&] { return rx.ready(); });
    }
  }
  rx = FrameReceiver();
  stream.end();
  std::fprintf(stderr, "frames %llu\n", static_cast<unsigned long long>(received));
  return 0;
}

int run_idle(double seconds) {
  QuietStdout quiet;
  StreamThread stream;
  std::this_thread::sleep_for(1s);  // open the display, take the first frame
  const double c0 = cpu_seconds();
  const auto w0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu = cpu_seconds() - c0;
  const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
  std::fprintf(stderr, "idle cpu %.4f s over %.2f s: %.3f %% of a core\n", cpu, wall,
               100.0 * cpu / wall);
  stream.end();
  return 0;
}

int run_paint(double seconds, double fps) {
  test::XPainter painter;
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  auto next = Clock::now();
  for (std::uint32_t phase = 0; Clock::now() < end; ++phase) {
    painter.paint_blocks(phase);
    painter.sync();
    next += period;
    std::this_thread::sleep_until(next);
  }
  return 0;
}

}  // namespace
}  // namespace quillon

int main(int argc, char** argv) {
  // As the program does: idle row-loop workers must sleep, not spin.
  ::setenv("OMP_WAIT_POLICY", "passive", 0);
  const std::string mode = argc > 1 ? argv[1] : "steps";
  const double arg = argc > 2 ? std::atof(argv[2]) : 0;
  if (mode == "steps")
    return quillon::run_steps(arg > 0 ? static_cast<int>(arg) : 300,
                              argc > 3 ? static_cast<std::uint32_t>(std::atoi(argv[3])) : 1);
  if (mode == "stream") return quillon::run_stream(arg > 0 ? arg : 10);
  if (mode == "kernels") return quillon::run_kernels(arg > 0 ? static_cast<int>(arg) : 200);
  if (mode == "webrtc")
    return quillon::run_webrtc(arg > 0 ? static_cast<int>(arg) : 300,
                               argc > 3 ? static_cast<std::uint32_t>(std::atoi(argv[3])) : 1);
  if (mode == "idle") return quillon::run_idle(arg > 0 ? arg : 10);
  if (mode == "paint")
    return quillon::run_paint(arg > 0 ? arg : 60, argc > 3 ? std::atof(argv[3]) : 30);
  std::fprintf(
      stderr,
      "usage: %s steps [frames] | stream SECONDS | idle SECONDS | paint SECONDS FPS | kernels "
      "[frames] | webrtc [frames]\n",
      argv[0]);
  return 2;
}
