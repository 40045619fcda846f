/*
 * Checks that generate_qr_code returns bare standard base64 of a square 8-bit grayscale PNG. The
 * image must hold only black and white pixels, keep a white margin of 32 pixels, and read back to
 * the input text through the external zbarimg decoder. base64_decode and read_png turn the result
 * into one byte per pixel, and zbar_read passes the PNG bytes to zbarimg through a temporary file.
 * Two further tests pin the side for empty text and the largest input accepted.
 */
#include "app/qr_code.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace quillon {
namespace {

std::string base64_decode(const std::string& in) {
  std::string out;
  // bits counts the bits still owed before a whole byte is ready, and starting at -8 delays the
  // first byte until two characters (12 bits) are in; e.g. "TQ==": after 'T' bits is -2, after 'Q'
  // it is 4, so one byte is taken from val shifted right by 4.
  int val = 0, bits = -8;
  for (char c : in) {
    int d;
    if (c >= 'A' && c <= 'Z')
      d = c - 'A';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      d = c - '0' + 52;
    else if (c == '+')
      d = 62;
    else if (c == '/')
      d = 63;
    else
      break;
    val = (val << 6) | d;
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((val >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

struct Gray {
  unsigned width = 0, height = 0;
  int color_type = -1, bit_depth = 0;
  std::vector<unsigned char> pixels;
};

Gray read_png(const std::string& bytes) {
  Gray g;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
  g.width = image.width;
  g.height = image.height;
  // 2 and 0 mirror the PNG colour types for colour and gray; the read below asks for gray either
  // way, so this keeps what the file itself held.
  g.color_type = (image.format & PNG_FORMAT_FLAG_COLOR) ? 2 : 0;
  image.format = PNG_FORMAT_GRAY;
  g.pixels.resize(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, g.pixels.data(), 0, nullptr));
  // Byte 24 of a PNG is the bit depth field of its IHDR header, read from the raw bytes because
  // the simplified reader has already converted the pixels to 8 bits.
  g.bit_depth = static_cast<unsigned char>(bytes[24]);
  return g;
}

std::string zbar_read(const std::string& png, const std::string& tag) {
  std::string path = ::testing::TempDir() + "qr_" + tag + ".png";
  std::ofstream(path, std::ios::binary) << png;
  auto r = test::run_program({"zbarimg", "--quiet", "--raw", "-Sbinary", path});
  std::string out = r.out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(QrCode, ReadsBackWithARealDecoderAtTheExpectedSizes) {
  struct Case {
    std::string text;
    unsigned side;
  };
  const Case cases[] = {
      {"a", 232},
      {std::string(20, 'x'), 264},  // 20 bytes need version 2 at level M
      {"10.0.0.5:9876:0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b", 0},
      {"wss://quiet-river.example.com:0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b", 0},
  };
  for (const auto& c : cases) {
    auto qr = generate_qr_code(c.text);
    ASSERT_TRUE(qr.ok()) << qr.error();
    const std::string& b64 = qr.value();
    EXPECT_EQ(b64.rfind("data:", 0), std::string::npos);
    EXPECT_EQ(b64.size() % 4, 0u);
    EXPECT_EQ(b64.find_first_of("-_\n"), std::string::npos);
    std::string png = base64_decode(b64);
    Gray g = read_png(png);
    EXPECT_EQ(g.color_type, 0);
    EXPECT_EQ(g.bit_depth, 8);
    EXPECT_EQ(g.width, g.height);
    // A side of 0 leaves the size unchecked for the longer texts.
    if (c.side) {
      EXPECT_EQ(g.width, c.side) << c.text;
    }
    for (unsigned y = 0; y < g.height; ++y)
      for (unsigned x = 0; x < g.width; ++x) {
        unsigned char p = g.pixels[y * g.width + x];
        ASSERT_TRUE(p == 0 || p == 255);
        // Every pixel within 32 of any edge must be white.
        if (x < 32 || y < 32 || x >= g.width - 32 || y >= g.height - 32) {
          ASSERT_EQ(p, 255);
        }
      }
    // The text length names the temp file, so each case writes its own.
    EXPECT_EQ(zbar_read(png, std::to_string(c.text.size())), c.text);
  }
}

TEST(QrCode, EmptyTextGivesVersionOne) {
  auto qr = generate_qr_code("");
  ASSERT_TRUE(qr.ok()) << qr.error();
  EXPECT_EQ(read_png(base64_decode(qr.value())).width, 232u);
}

TEST(QrCode, TooMuchDataFails) {
  EXPECT_TRUE(generate_qr_code(std::string(2331, '\x01')).ok());
  auto qr = generate_qr_code(std::string(2332, '\x01'));
  ASSERT_FALSE(qr.ok());
  EXPECT_EQ(qr.error(), "data too long");
}

}  // namespace
}  // namespace quillon
