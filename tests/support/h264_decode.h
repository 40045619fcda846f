// Decodes an H.264 Annex-B stream with ffmpeg (a child process) into raw yuv420p frames (Y, U, V
// planes per frame). Test-only.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace quillon::test {

struct Decoded {
  bool ok = false;
  std::string error;
  std::vector<std::uint8_t> yuv;  // every frame's Y, U and V planes, one frame after the other
};

inline Decoded decode_h264(const std::vector<std::uint8_t>& stream,
                           const std::string& format = "yuv420p") {
  const char* dir = std::getenv("TMPDIR");
  const std::string base = std::string(dir ? dir : "/tmp") + "/decode";
  {
    std::ofstream out(base + ".h264", std::ios::binary);
    out.write(reinterpret_cast<const char*>(stream.data()),
              static_cast<std::streamsize>(stream.size()));
  }
  auto r = run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "h264", "-i",
                        base + ".h264", "-f", "rawvideo", "-pix_fmt", format, base + ".raw"});
  Decoded d;
  d.error = r.err;
  if (r.exit_code != 0) return d;
  std::ifstream in(base + ".raw", std::ios::binary);
  d.yuv.assign(std::istreambuf_iterator<char>(in), {});
  d.ok = true;
  return d;
}

}  // namespace quillon::test
