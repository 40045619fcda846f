// Paints known pictures straight onto the root window of the X display, so that a capture of the
// screen can be compared with what was drawn: a pattern of coloured blocks (shifted by a phase to
// make the whole screen change) and small filled rectangles. Each painter has its own X
// connection and is used from one thread. Test and benchmark helper only.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace quillon::test {

class XPainter {
 public:
  static constexpr std::uint32_t kBlock = 60;

  XPainter() {
    int screen_no = 0;
    conn_ = xcb_connect(nullptr, &screen_no);
    if (xcb_connection_has_error(conn_))
      throw std::runtime_error("cannot connect to the X display");
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
    root_ = it.data->root;
    width_ = it.data->width_in_pixels;
    height_ = it.data->height_in_pixels;
    gc_ = xcb_generate_id(conn_);
    xcb_create_gc(conn_, gc_, root_, 0, nullptr);
  }
  ~XPainter() {
    xcb_free_gc(conn_, gc_);
    xcb_disconnect(conn_);
  }
  XPainter(const XPainter&) = delete;
  XPainter& operator=(const XPainter&) = delete;

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

  // The colour (0xRRGGBB) of block (bx, by) of the pattern.
  static std::uint32_t block_colour(std::uint32_t bx, std::uint32_t by) {
    const std::uint32_t r = (bx * 53 + by * 17 + 30) & 0xff;
    const std::uint32_t g = (by * 97 + bx * 7 + 60) & 0xff;
    const std::uint32_t b = (bx * by * 13 + 90) & 0xff;
    return (r << 16) | (g << 8) | b;
  }
  // The colour of pixel (x, y) of the pattern painted with `phase`.
  static std::uint32_t colour_at(std::uint32_t x, std::uint32_t y, std::uint32_t phase = 0) {
    return block_colour(x / kBlock + phase, y / kBlock);
  }

  void fill(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, std::uint32_t rgb) {
    xcb_change_gc(conn_, gc_, XCB_GC_FOREGROUND, &rgb);
    const xcb_rectangle_t r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                            static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)};
    xcb_poly_fill_rectangle(conn_, root_, gc_, 1, &r);
  }

  // The whole screen in blocks; a new phase moves every block's colour one block to the left.
  void paint_blocks(std::uint32_t phase = 0) {
    for (std::uint32_t by = 0; by * kBlock < height_; ++by)
      for (std::uint32_t bx = 0; bx * kBlock < width_; ++bx)
        fill(static_cast<std::int32_t>(bx * kBlock), static_cast<std::int32_t>(by * kBlock), kBlock,
             kBlock, block_colour(bx + phase, by));
  }

  // Returns once the X server has done everything asked so far.
  void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
  xcb_gcontext_t gc_ = XCB_NONE;
  std::uint32_t width_ = 0, height_ = 0;
};

}  // namespace quillon::test
