// Screen capture through xcb: MIT-SHM copies the primary display's rectangle of the root window
// into shared memory, XDamage says when and where it changed, and RandR and the root's
// ConfigureNotify say when the display's geometry changed (an error, as lost access is).
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/linux/xcb_owners.h"
#include "platform/screen_capture.h"

namespace quillon::platform {
namespace {

bool same_rect(const DisplayRect& a, const DisplayRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string describe(const DisplayRect& r) {
  return fmt::format("{}x{} at ({}, {})", r.right - r.left, r.bottom - r.top, r.left, r.top);
}

// Attaches segment `id` of `size` bytes where the kernel likes. Under ThreadSanitizer it goes
// over an anonymous mapping made for it: the sanitizer forgets what it knew of an address range
// only when it sees the range mapped, and a segment may land where a finished thread's stack was.
void* attach_segment(int id, [[maybe_unused]] size_t size) {
#if defined(__SANITIZE_THREAD__)
  void* spot = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (spot == MAP_FAILED) return reinterpret_cast<void*>(-1);
  void* a = ::shmat(id, spot, SHM_REMAP);
  if (a == reinterpret_cast<void*>(-1)) {
    const int e = errno;
    ::munmap(spot, size);
    errno = e;
  }
  return a;
#else
  return ::shmat(id, nullptr, 0);
#endif
}

// The shared-memory segment that the X server writes frames into.
class ShmSegment {
 public:
  ~ShmSegment() {
    if (addr_ != nullptr) ::shmdt(addr_);
  }
  Result<void> create(size_t size) {
    const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0)
      return err(fmt::format("shmget of {} bytes failed: {}", size, std::strerror(errno)));
    void* a = attach_segment(id, size);
    if (a == reinterpret_cast<void*>(-1)) {
      const int e = errno;
      ::shmctl(id, IPC_RMID, nullptr);
      return err(fmt::format("shmat failed: {}", std::strerror(e)));
    }
    id_ = id;
    addr_ = static_cast<std::uint8_t*>(a);
    return {};
  }
  // Once the X server has attached, the segment goes away with the last detach.
  void mark_removed() { ::shmctl(id_, IPC_RMID, nullptr); }
  int id() const { return id_; }
  std::uint8_t* data() const { return addr_; }

 private:
  int id_ = -1;
  std::uint8_t* addr_ = nullptr;
};

class X11Capturer final : public ScreenCapturer {
 public:
  ~X11Capturer() override {
    if (conn_ && !xcb_connection_has_error(conn_.get())) {
      if (shm_attached_) xcb_shm_detach(conn_.get(), seg_);
      if (damage_ != XCB_NONE) xcb_damage_destroy(conn_.get(), damage_);
      if (region_ != XCB_NONE) xcb_xfixes_destroy_region(conn_.get(), region_);
      sync_with_server();
    }
  }

  Status open(const CaptureDisplay& display);

  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  PollResult poll(FrameView& frame, std::string& error) override;

 private:
  void sync_with_server() {
    std::free(xcb_get_input_focus_reply(conn_.get(), xcb_get_input_focus(conn_.get()), nullptr));
  }
  Status fetch_rows(std::uint32_t y0, std::uint32_t y1);
  Result<bool> take_damage(std::uint32_t& y0, std::uint32_t& y1);

  XcbConnection conn_;
  xcb_window_t root_ = XCB_NONE;
  DisplayRect rect_;
  std::uint32_t width_ = 0, height_ = 0;
  size_t pitch_ = 0;
  ShmSegment shm_;
  xcb_shm_seg_t seg_ = 0;
  bool shm_attached_ = false;
  size_t scratch_offset_ = 0;  // where rows land when the pitch has padding
  xcb_damage_damage_t damage_ = XCB_NONE;
  xcb_xfixes_region_t region_ = XCB_NONE;
  std::uint8_t damage_event_ = 0, randr_event_ = 0;
  bool first_ = true, damaged_ = false, geometry_event_ = false;
  std::uint64_t frames_ = 0;
};

Status X11Capturer::open(const CaptureDisplay& display) {
  rect_ = display.rect;
  if (rect_.right <= rect_.left || rect_.bottom <= rect_.top)
    return err("the primary display has no area (" + describe(rect_) + ")");
  width_ = static_cast<std::uint32_t>(rect_.right - rect_.left);
  height_ = static_cast<std::uint32_t>(rect_.bottom - rect_.top);
  pitch_ = capture_row_pitch(width_);

  auto connected = connect_x_display();
  if (!connected) return err(connected.error());
  conn_ = std::move(connected->conn);
  xcb_connection_t* c = conn_.get();
  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_screen_t* screen = connected->screen;
  root_ = screen->root;

  // Frames are handed on as BGRA bytes: 32-bit little-endian pixels with red in bits 16-23.
  int bpp = 0;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == screen->root_depth) bpp = f.data->bits_per_pixel;
  const xcb_visualtype_t* visual = nullptr;
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == screen->root_visual) visual = v.data;
  if (bpp != 32 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || !visual ||
      visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff)
    return err(fmt::format("unsupported pixel format (depth {}, {} bits per pixel)",
                           screen->root_depth, bpp));
  if (rect_.left < 0 || rect_.top < 0 || rect_.right > screen->width_in_pixels ||
      rect_.bottom > screen->height_in_pixels)
    return err("the primary display " + describe(rect_) + " lies outside the screen");

  XcbReply<xcb_shm_query_version_reply_t> shm_v(
      xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
  if (!shm_v) return err("the X server has no MIT-SHM extension");
  XcbReply<xcb_damage_query_version_reply_t> dmg_v(
      xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
  XcbReply<xcb_xfixes_query_version_reply_t> fix_v(
      xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 2, 0), nullptr));
  if (!dmg_v || !fix_v) return err("the X server has no DAMAGE or XFIXES extension");
  XcbReply<xcb_randr_query_version_reply_t> randr_v(
      xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  damage_event_ = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
  if (randr_v && randr && randr->present) {
    randr_event_ = randr->first_event;
    xcb_randr_select_input(c, root_,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
  }
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, root_, XCB_CW_EVENT_MASK, &mask);

  const size_t frame_bytes = pitch_ * height_;
  scratch_offset_ = frame_bytes;
  const size_t scratch =
      pitch_ == static_cast<size_t>(width_) * 4 ? 0 : static_cast<size_t>(width_) * 4 * height_;
  if (auto s = shm_.create(frame_bytes + scratch); !s) return s;
  seg_ = xcb_generate_id(c);
  XcbReply<xcb_generic_error_t> attach_err(xcb_request_check(
      c, xcb_shm_attach_checked(c, seg_, static_cast<std::uint32_t>(shm_.id()), 0)));
  shm_.mark_removed();
  if (attach_err)
    return err(fmt::format("MIT-SHM attach failed (X error {})", attach_err->error_code));
  shm_attached_ = true;
  std::memset(shm_.data(), 0, frame_bytes);

  region_ = xcb_generate_id(c);
  xcb_xfixes_create_region(c, region_, 0, nullptr);
  damage_ = xcb_generate_id(c);
  XcbReply<xcb_generic_error_t> damage_err(xcb_request_check(
      c, xcb_damage_create_checked(c, damage_, root_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY)));
  if (damage_err) {
    damage_ = XCB_NONE;
    return err(fmt::format("DAMAGE create failed (X error {})", damage_err->error_code));
  }
  return {};
}

Status X11Capturer::fetch_rows(std::uint32_t y0, std::uint32_t y1) {
  xcb_connection_t* c = conn_.get();
  const bool in_place =
      scratch_offset_ == pitch_ * height_ && pitch_ == static_cast<size_t>(width_) * 4;
  const size_t offset = in_place ? y0 * pitch_ : scratch_offset_;
  xcb_generic_error_t* e = nullptr;
  XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
      c,
      xcb_shm_get_image(c, root_, static_cast<std::int16_t>(rect_.left),
                        static_cast<std::int16_t>(rect_.top + static_cast<std::int32_t>(y0)),
                        static_cast<std::uint16_t>(width_), static_cast<std::uint16_t>(y1 - y0),
                        ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg_, static_cast<std::uint32_t>(offset)),
      &e));
  XcbReply<xcb_generic_error_t> error(e);
  if (!reply) {
    if (xcb_connection_has_error(c)) return err("the connection to the X server was lost");
    return err(fmt::format("MIT-SHM GetImage of {} failed (X error {})", describe(rect_),
                           error ? error->error_code : 0));
  }
  if (!in_place) {
    const size_t row = static_cast<size_t>(width_) * 4;
    for (std::uint32_t y = y0; y < y1; ++y)
      std::memmove(shm_.data() + y * pitch_, shm_.data() + scratch_offset_ + (y - y0) * row, row);
  }
  return {};
}

// Takes the damage reported so far; true with the changed rows of the display when any.
Result<bool> X11Capturer::take_damage(std::uint32_t& y0, std::uint32_t& y1) {
  xcb_connection_t* c = conn_.get();
  xcb_damage_subtract(c, damage_, XCB_NONE, region_);
  XcbReply<xcb_xfixes_fetch_region_reply_t> reply(
      xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, region_), nullptr));
  if (!reply) return err("the connection to the X server was lost");
  const xcb_rectangle_t* r = xcb_xfixes_fetch_region_rectangles(reply.get());
  const int n = xcb_xfixes_fetch_region_rectangles_length(reply.get());
  std::int32_t top = rect_.bottom, bottom = rect_.top;
  for (int i = 0; i < n; ++i) {
    const std::int32_t rx0 = std::max<std::int32_t>(r[i].x, rect_.left);
    const std::int32_t rx1 = std::min<std::int32_t>(r[i].x + r[i].width, rect_.right);
    const std::int32_t ry0 = std::max<std::int32_t>(r[i].y, rect_.top);
    const std::int32_t ry1 = std::min<std::int32_t>(r[i].y + r[i].height, rect_.bottom);
    if (rx0 >= rx1 || ry0 >= ry1) continue;
    top = std::min(top, ry0);
    bottom = std::max(bottom, ry1);
  }
  if (top >= bottom) return false;
  y0 = static_cast<std::uint32_t>(top - rect_.top);
  y1 = static_cast<std::uint32_t>(bottom - rect_.top);
  return true;
}

PollResult X11Capturer::poll(FrameView& frame, std::string& error) {
  xcb_connection_t* c = conn_.get();
  while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
    const std::uint8_t type = ev->response_type & 0x7f;
    if (type == damage_event_ + XCB_DAMAGE_NOTIFY) {
      damaged_ = true;
    } else if (type == XCB_CONFIGURE_NOTIFY ||
               (randr_event_ != 0 && (type == randr_event_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                                      type == randr_event_ + XCB_RANDR_NOTIFY))) {
      geometry_event_ = true;
    }
    std::free(ev);
  }
  if (xcb_connection_has_error(c)) {
    error = "the connection to the X server was lost";
    return PollResult::kError;
  }
  if (geometry_event_) {
    geometry_event_ = false;
    auto now = primary_display_rect();
    if (!now) {
      error = now.error();
      return PollResult::kError;
    }
    if (!same_rect(*now, rect_)) {
      error = "the primary display changed from " + describe(rect_) + " to " + describe(*now);
      return PollResult::kError;
    }
  }
  std::uint32_t y0 = 0, y1 = height_;
  if (first_ || damaged_) {
    damaged_ = false;
    auto changed = take_damage(y0, y1);
    if (!changed) {
      error = changed.error();
      return PollResult::kError;
    }
    if (first_) {
      y0 = 0;
      y1 = height_;
    } else if (!*changed) {
      return PollResult::kWouldBlock;
    }
  } else {
    return PollResult::kWouldBlock;
  }
  if (auto s = fetch_rows(y0, y1); !s) {
    error = s.error();
    return PollResult::kError;
  }
  first_ = false;
  frame = FrameView{{shm_.data(), pitch_ * height_}, width_, height_, pitch_, y0, y1, ++frames_};
  return PollResult::kFrame;
}

}  // namespace

Result<CaptureDisplay> open_primary_display() {
  auto rect = primary_display_rect();
  if (!rect) return err(rect.error());
  return CaptureDisplay{*rect};
}

Result<std::unique_ptr<ScreenCapturer>> create_capturer(const CaptureDisplay& display) {
  auto cap = std::make_unique<X11Capturer>();
  if (auto s = cap->open(display); !s) return err(s.error());
  return std::unique_ptr<ScreenCapturer>(std::move(cap));
}

}  // namespace quillon::platform
