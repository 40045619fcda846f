/*
 * Encodes text as a QR symbol at error correction level M with libqrencode. It then draws the
 * symbol into an 8-bit greyscale bitmap at eight pixels per module, inside a white border four
 * modules wide. The bitmap is written as PNG into a string through libpng, and the PNG comes back
 * as base64. A libpng error jumps back into encode_png with its message stored in the string that
 * was passed as the error pointer.
 */
#include "app/qr_code.h"

#include <png.h>
#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/unique_handle.h"

namespace quillon {
namespace {

constexpr int kModulePixels = 8;
constexpr int kQuietModules = 4;

void png_write_to_string(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

void png_flush_nothing(png_structp) {}

// libpng requires that its error function never return, so this leaves through longjmp to the
// setjmp in encode_png.
void png_error_to_exception(png_structp png, png_const_charp message) {
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  *text = message ? message : "PNG encoding failed";
  png_longjmp(png, 1);
}

void png_warning_ignored(png_structp, png_const_charp) {}

// Encodes the rows as a greyscale 8-bit PNG, or returns the encoder's error text in `error`.
bool encode_png(const std::vector<unsigned char>& pixels, int side, std::string& out,
                std::string& error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, png_error_to_exception,
                                            png_warning_ignored);
  if (!png) {
    error = "PNG encoder could not be created";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    error = "PNG encoder could not be created";
    return false;
  }
  std::vector<png_bytep> rows(static_cast<size_t>(side));
  // libpng jumps here with a nonzero value on any later error, with the message already in error,
  // and the encoder is freed before returning.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, png_write_to_string, png_flush_nothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(side), static_cast<png_uint_32>(side), 8,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Each row pointer points into pixels, which must stay alive until png_write_png finishes.
  for (int y = 0; y < side; ++y)
    rows[static_cast<size_t>(y)] =
        const_cast<png_bytep>(pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(side));
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Result<std::string> generate_qr_code(std::string_view text) {
  std::string data(text);
  // Cleared so that a failure can be told apart from a leftover errno.
  errno = 0;
  // The string form splits the text into numeric, alphanumeric, kanji and byte segments itself.
  UniqueHandle<QRcode, QRcode_free> qr;
  if (data.empty()) {
    // The string form refuses empty text; an empty input gives a version-1 symbol with no data.
    UniqueHandle<QRinput, QRinput_free> input(QRinput_new2(0, QR_ECLEVEL_M));
    if (input) qr.reset(QRcode_encodeInput(input.get()));
  } else {
    // Version 0 lets the library choose the smallest version that fits; the final 1 makes the
    // encoding case-sensitive.
    qr.reset(QRcode_encodeString(data.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  }
  if (!qr) {
    // ERANGE means the text is more than the largest symbol can hold at level M.
    if (errno == ERANGE) return err("data too long");
    return err(errno != 0 ? std::strerror(errno) : "QR code could not be made");
  }
  const int modules = qr->width;
  // For example, a version-1 symbol is 21 modules wide, giving (21 + 8) * 8 = 232 pixels on each
  // side.
  const int side = (modules + 2 * kQuietModules) * kModulePixels;
  // Every pixel starts at 255 (white), and only dark modules are painted 0.
  std::vector<unsigned char> pixels(static_cast<size_t>(side) * static_cast<size_t>(side), 255);
  for (int my = 0; my < modules; ++my) {
    for (int mx = 0; mx < modules; ++mx) {
      // Only the low bit of each module byte marks it dark; the other bits are ignored.
      if (!(qr->data[my * modules + mx] & 1)) continue;
      int px = (mx + kQuietModules) * kModulePixels;
      int py = (my + kQuietModules) * kModulePixels;
      for (int dy = 0; dy < kModulePixels; ++dy)
        std::memset(pixels.data() + static_cast<size_t>(py + dy) * static_cast<size_t>(side) +
                        static_cast<size_t>(px),
                    0, kModulePixels);
    }
  }
  std::string png_bytes;
  std::string error;
  if (!encode_png(pixels, side, png_bytes, error)) return err(error);
  return base64_encode(png_bytes);
}

}  // namespace quillon
