#include "platform/linux/x11_display.h"

#include <xcb/randr.h>

#include "platform/display.h"
#include "platform/linux/xcb_owners.h"

namespace quillon::platform {

DisplayRect query_primary_display_rect(xcb_connection_t* conn, xcb_screen_t* screen) {
  DisplayRect whole{0, 0, screen->width_in_pixels, screen->height_in_pixels};
  XcbReply<xcb_randr_get_output_primary_reply_t> primary(xcb_randr_get_output_primary_reply(
      conn, xcb_randr_get_output_primary(conn, screen->root), nullptr));
  if (!primary || primary->output == XCB_NONE) return whole;
  XcbReply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
      conn, xcb_randr_get_output_info(conn, primary->output, XCB_CURRENT_TIME), nullptr));
  if (!info || info->crtc == XCB_NONE) return whole;
  XcbReply<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
      conn, xcb_randr_get_crtc_info(conn, info->crtc, XCB_CURRENT_TIME), nullptr));
  if (!crtc || crtc->width == 0 || crtc->height == 0) return whole;
  return DisplayRect{crtc->x, crtc->y, crtc->x + crtc->width, crtc->y + crtc->height};
}

Result<DisplayRect> primary_display_rect() {
  auto display = connect_x_display();
  if (!display) return err(display.error());
  return query_primary_display_rect(display->conn.get(), display->screen);
}

}  // namespace quillon::platform
