// The clipboard as the owner of the X CLIPBOARD selection.
//
// One process-wide owner with its own X connection and an unmapped window; a thread answers
// selection requests (TARGETS, UTF8_STRING, STRING; large texts in INCR steps) until another
// client takes the selection. The owner lives as long as the process; if its connection is
// lost, the next set_clipboard_text opens a new one.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/clipboard.h"
#include "platform/linux/xcb_owners.h"

namespace quillon::platform {
namespace {

// Texts above this go in INCR steps of this size; it stays below the smallest maximum request
// of a server without BIG-REQUESTS (262,140 bytes) with room for the request's header.
constexpr size_t kIncrChunk = 256 * 1024 - 1024;
// A transfer whose requestor stops reading (its window gone) is dropped after this.
constexpr auto kIncrTimeout = std::chrono::seconds(30);

// ISO 8859-1 for the STRING target; characters beyond it become '?'.
std::string to_latin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    size_t len = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
    if (len == 2 && i + 1 < utf8.size()) {
      const unsigned cp = ((b & 0x1fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3fu);
      out.push_back(cp < 0x100 ? static_cast<char>(cp) : '?');
    } else {
      out.push_back(len == 1 ? static_cast<char>(b) : '?');
    }
    i += len;
  }
  return out;
}

struct Transfer {
  std::shared_ptr<const std::string> data;
  xcb_atom_t type = XCB_NONE;
  size_t offset = 0;
  std::chrono::steady_clock::time_point last_step;
};

class ClipboardOwner {
 public:
  static Result<std::unique_ptr<ClipboardOwner>> open() {
    auto display = connect_x_display();
    if (!display) return err(display.error());
    std::unique_ptr<ClipboardOwner> owner(new ClipboardOwner(std::move(*display)));
    if (auto s = owner->init(); !s) return err(s.error());
    owner->thread_ = std::thread([o = owner.get()] { o->run(); });
    return owner;
  }

  ~ClipboardOwner() {
    if (thread_.joinable()) thread_.join();
  }

  bool alive() const { return !xcb_connection_has_error(conn()); }

  Status set(const std::string& text) {
    // Held across the ownership change so that a clear being handled meanwhile sees either
    // the old text and the other owner, or the new text and us.
    std::lock_guard lock(mu_);
    text_ = std::make_shared<const std::string>(text);
    xcb_set_selection_owner(conn(), window_, clipboard_, XCB_CURRENT_TIME);
    if (!owns_clipboard()) return err("the X server did not give us the clipboard");
    return {};
  }

 private:
  explicit ClipboardOwner(XcbDisplay display) : display_(std::move(display)) {}

  xcb_connection_t* conn() const { return display_.conn.get(); }

  Status init() {
    window_ = xcb_generate_id(conn());
    xcb_create_window(conn(), XCB_COPY_FROM_PARENT, window_, display_.screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const char* names[] = {"CLIPBOARD", "TARGETS", "UTF8_STRING", "INCR"};
    xcb_intern_atom_cookie_t cookies[4];
    for (int i = 0; i < 4; ++i)
      cookies[i] =
          xcb_intern_atom(conn(), 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
    xcb_atom_t atoms[4];
    for (int i = 0; i < 4; ++i) {
      XcbReply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(conn(), cookies[i], nullptr));
      if (!r) return err("cannot intern the clipboard's atoms");
      atoms[i] = r->atom;
    }
    clipboard_ = atoms[0];
    targets_ = atoms[1];
    utf8_string_ = atoms[2];
    incr_ = atoms[3];
    xcb_flush(conn());
    return {};
  }

  void run() {
    while (xcb_generic_event_t* ev = xcb_wait_for_event(conn())) {
      switch (ev->response_type & 0x7f) {
        case XCB_SELECTION_REQUEST:
          answer(*reinterpret_cast<xcb_selection_request_event_t*>(ev));
          break;
        case XCB_SELECTION_CLEAR:
          on_clear();
          break;
        case XCB_PROPERTY_NOTIFY:
          on_property(*reinterpret_cast<xcb_property_notify_event_t*>(ev));
          break;
        default:  // errors from requestors that went away mid-transfer, among others
          break;
      }
      std::free(ev);
      xcb_flush(conn());
    }
  }

  std::shared_ptr<const std::string> text() {
    std::lock_guard lock(mu_);
    return text_;
  }

  void answer(const xcb_selection_request_event_t& req) {
    // Clients from before ICCCM 2 name no property: the target stands for it.
    const xcb_atom_t property = req.property == XCB_NONE ? req.target : req.property;
    bool given = false;
    auto content = text();
    if (content && req.selection == clipboard_) {
      if (req.target == targets_) {
        const xcb_atom_t offered[] = {targets_, utf8_string_, XCB_ATOM_STRING};
        xcb_change_property(conn(), XCB_PROP_MODE_REPLACE, req.requestor, property, XCB_ATOM_ATOM,
                            32, 3, offered);
        given = true;
      } else if (req.target == utf8_string_ || req.target == XCB_ATOM_STRING) {
        auto data = req.target == utf8_string_
                        ? content
                        : std::make_shared<const std::string>(to_latin1(*content));
        give(req.requestor, property, req.target, std::move(data));
        given = true;
      }
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = req.time;
    notify.requestor = req.requestor;
    notify.selection = req.selection;
    notify.target = req.target;
    notify.property = given ? property : XCB_NONE;
    xcb_send_event(conn(), 0, req.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
  }

  void give(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
            std::shared_ptr<const std::string> data) {
    if (data->size() <= kIncrChunk) {
      xcb_change_property(conn(), XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                          static_cast<std::uint32_t>(data->size()), data->data());
      return;
    }
    drop_stale_transfers();
    // The requestor deletes the property after each step; that deletion asks for the next.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(conn(), requestor, XCB_CW_EVENT_MASK, &mask);
    const auto size = static_cast<std::uint32_t>(data->size());
    xcb_change_property(conn(), XCB_PROP_MODE_REPLACE, requestor, property, incr_, 32, 1, &size);
    transfers_[{requestor, property}] =
        Transfer{std::move(data), type, 0, std::chrono::steady_clock::now()};
  }

  void on_property(const xcb_property_notify_event_t& ev) {
    if (ev.state != XCB_PROPERTY_DELETE) return;
    auto it = transfers_.find({ev.window, ev.atom});
    if (it == transfers_.end()) return;
    Transfer& t = it->second;
    const size_t n = std::min(kIncrChunk, t.data->size() - t.offset);
    xcb_change_property(conn(), XCB_PROP_MODE_REPLACE, ev.window, ev.atom, t.type, 8,
                        static_cast<std::uint32_t>(n), t.data->data() + t.offset);
    t.last_step = std::chrono::steady_clock::now();
    if (n == 0) {  // the empty step ends the transfer
      transfers_.erase(it);
      stop_watching(ev.window);
      return;
    }
    t.offset += n;
  }

  void stop_watching(xcb_window_t requestor) {
    for (const auto& [key, t] : transfers_)
      if (key.first == requestor) return;
    const std::uint32_t mask = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(conn(), requestor, XCB_CW_EVENT_MASK, &mask);
  }

  void drop_stale_transfers() {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      it = now - it->second.last_step > kIncrTimeout ? transfers_.erase(it) : std::next(it);
    }
  }

  // A clear may be old news: set() can have taken the selection back since it was sent.
  void on_clear() {
    std::lock_guard lock(mu_);
    if (!owns_clipboard()) text_.reset();
  }

  bool owns_clipboard() {
    XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        conn(), xcb_get_selection_owner(conn(), clipboard_), nullptr));
    return owner && owner->owner == window_;
  }

  XcbDisplay display_;
  xcb_window_t window_ = XCB_NONE;
  xcb_atom_t clipboard_ = XCB_NONE, targets_ = XCB_NONE, utf8_string_ = XCB_NONE, incr_ = XCB_NONE;
  std::mutex mu_;
  std::shared_ptr<const std::string> text_;  // none while another client owns the clipboard
  std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers_;  // event thread only
  std::thread thread_;
};

}  // namespace

Status set_clipboard_text(const std::string& text) {
  static std::mutex mu;
  // Never destroyed: its thread waits on the X connection until the process ends.
  static ClipboardOwner* owner = nullptr;
  std::lock_guard lock(mu);
  if (owner && !owner->alive()) {  // its thread ended with the connection
    delete owner;
    owner = nullptr;
  }
  if (!owner) {
    auto opened = ClipboardOwner::open();
    if (!opened) return err(opened.error());
    owner = opened->release();
  }
  return owner->set(text);
}

}  // namespace quillon::platform
