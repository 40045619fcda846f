#include "streaming/webrtc_session.h"

// GLib's and GStreamer's cast macros are C casts.
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-align"
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

#include "base/blocking_pool.h"
#include "base/handoff.h"
#include "base/log.h"
#include "base/unique_handle.h"
#include "base/utf8.h"
#include "protocol/protocol.h"
#include "streaming/encoding_mode.h"
#include "streaming/ice_candidate_line.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;

// A send waits while more than this is buffered, so at most a frame or two wait in the stack.
constexpr guint64 kBufferedThreshold = 64 * 1024;
constexpr milliseconds kPromiseTimeout{10000};
// How long a new session waits for the first lookup of the STUN server's address.
constexpr milliseconds kStunLookupWait{1000};

using ObjectRef = UniqueHandle<GstObject, gst_object_unref>;
using ElementRef = UniqueHandle<GstElement, gst_object_unref>;
using ErrorPtr = UniqueHandle<GError, g_error_free>;

// An object-valued property of `object` (a new reference, or null).
template <class Owner>
Owner object_property(gpointer object, const char* name) {
  typename Owner::pointer value = nullptr;
  g_object_get(object, name, &value, nullptr);
  return Owner(value);
}

// The text of a GLib error, or `otherwise` without one.
std::string error_text(GError* error, const char* otherwise) {
  ErrorPtr owned(error);
  return owned ? owned->message : otherwise;
}

void init_gstreamer() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// Waits for a webrtcbin promise; the reply's "error" field, a timeout or an interruption is an
// error. On success returns the reply (owned by the promise, so `out` keeps the promise).
struct PromiseWait {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

using PromisePtr = UniqueHandle<GstPromise, gst_promise_unref>;
using DescriptionPtr =
    UniqueHandle<GstWebRTCSessionDescription, gst_webrtc_session_description_free>;

// What a GStreamer callback is given: `value` moved to the heap and handed over to GStreamer's
// threads. `free_given<T>` is its destroy notify; callbacks open a CallbackScope on it.
template <class T>
T* give(T value) {
  auto* data = new T(std::move(value));
  handed_over(data);
  return data;
}
template <class T>
void free_given(gpointer data) {
  taken_back(data);
  delete static_cast<T*>(data);
}
template <class T>
void free_given(gpointer data, GClosure*) {
  free_given<T>(data);
}

PromisePtr new_promise(std::shared_ptr<PromiseWait>& wait) {
  wait = std::make_shared<PromiseWait>();
  auto* holder = give(wait);
  return PromisePtr(gst_promise_new_with_change_func(
      [](GstPromise*, gpointer data) {
        const CallbackScope scope(data);
        auto& w = *static_cast<std::shared_ptr<PromiseWait>*>(data);
        {
          std::lock_guard lock(w->mu);
          w->done = true;
        }
        w->cv.notify_all();
      },
      holder, free_given<std::shared_ptr<PromiseWait>>));
}

Result<const GstStructure*> wait_reply(GstPromise* promise, PromiseWait& wait) {
  {
    std::unique_lock lock(wait.mu);
    if (!wait.cv.wait_for(lock, kPromiseTimeout, [&] { return wait.done; })) {
      lock.unlock();
      gst_promise_interrupt(promise);
      return err("the WebRTC stack did not answer in time");
    }
  }
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
    return err("the WebRTC stack dropped the request");
  }
  const GstStructure* reply = gst_promise_get_reply(promise);
  if (reply != nullptr && gst_structure_has_field(reply, "error")) {
    GError* error = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    return err(error_text(error, "unknown error"));
  }
  return reply;
}

const char* peer_state_name(GstWebRTCPeerConnectionState s) {
  switch (s) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
      return "New";
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
      return "Connecting";
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      return "Connected";
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
      return "Disconnected";
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      return "Failed";
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
      return "Closed";
  }
  return "Unspecified";
}

const char* ice_state_name(GstWebRTCICEConnectionState s) {
  switch (s) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW:
      return "New";
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
      return "Checking";
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
      return "Connected";
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
      return "Completed";
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
      return "Failed";
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
      return "Disconnected";
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
      return "Closed";
  }
  return "Unspecified";
}

// What the webrtcbin callbacks hold: only the candidate channel. Freed with the element.
struct CallbackContext {
  Sender<std::string> ice_tx;
};

void forward_ice_candidate(GstElement*, guint, gchar* candidate, gpointer data) {
  if (candidate == nullptr || *candidate == '\0') return;  // end of gathering: nothing to send
  const CallbackScope scope(data);
  auto* ctx = static_cast<CallbackContext*>(data);
  std::string json = write_local_candidate(candidate);
  log_out("[WebRTC] ICE candidate: {}",
          std::string_view(json).substr(0, utf8_floor_boundary(json, 100)));
  // A full or closed channel drops the candidate.
  (void)ctx->ice_tx.try_send(std::move(json));
}

// The ICE connection state as the ICE transport under the data channel's SCTP and DTLS
// transports reports it: webrtcbin derives its own ICE connection state from media transceivers
// only, so with a data channel alone that one never changes. Each state is logged once when it
// changes; closing the session logs its last one ("Closed") and no line comes after that.
class IceStateLog {
 public:
  void report(GstWebRTCICEConnectionState s) {
    std::lock_guard lock(mu_);
    if (closed_ || s == last_) return;
    last_ = s;
    log_out("[WebRTC] ICE connection state: {}", ice_state_name(s));
  }
  void close() {
    report(GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED);
    std::lock_guard lock(mu_);
    closed_ = true;
  }

 private:
  std::mutex mu_;
  GstWebRTCICEConnectionState last_ = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
  bool closed_ = false;
};

void log_ice_connection_state(GObject* transport, GParamSpec*, gpointer data) {
  GstWebRTCICEConnectionState s = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
  g_object_get(transport, "state", &s, nullptr);
  const CallbackScope scope(data);
  (*static_cast<std::shared_ptr<IceStateLog>*>(data))->report(s);
}

// The ICE transport of the data channel's SCTP transport, or null while webrtcbin has not made
// that transport yet (it does so when a description is set).
ObjectRef data_channel_ice_transport(GstElement* webrtc) {
  const auto sctp = object_property<ObjectRef>(webrtc, "sctp-transport");
  if (!sctp) return nullptr;
  const auto dtls = object_property<ObjectRef>(sctp.get(), "transport");
  if (!dtls) return nullptr;
  return object_property<ObjectRef>(dtls.get(), "transport");
}

void log_peer_connection_state(GObject* webrtc, GParamSpec*, gpointer) {
  GstWebRTCPeerConnectionState s = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(webrtc, "connection-state", &s, nullptr);
  log_out("[WebRTC] Peer connection state: {}", peer_state_name(s));
}

void handle_data_channel_open(GObject*, gpointer data) {
  log_out("[WebRTC] Data channel opened!");
  (*static_cast<SharedWebRtc*>(data))->h264.request_keyframe();
  log_out("[H264] Keyframe requested");
}

// Wakes senders that wait for the buffered amount to fall or for the channel to close.
struct SendWake {
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t events = 0;

  void notify() {
    {
      std::lock_guard lock(mu);
      ++events;
    }
    cv.notify_all();
  }
};

void wake_senders(GObject*, gpointer data) {
  const CallbackScope scope(data);
  (*static_cast<std::shared_ptr<SendWake>*>(data))->notify();
}
void wake_senders_on_state(GObject* dc, GParamSpec*, gpointer data) {
  wake_senders(dc, data);
}

void connect_wake(GstWebRTCDataChannel* dc, const char* signal, GCallback cb,
                  const std::shared_ptr<SendWake>& wake) {
  g_signal_connect_data(dc, signal, cb, give(wake), free_given<std::shared_ptr<SendWake>>,
                        GConnectFlags{});
}

using DataChannelRef = UniqueHandle<GstWebRTCDataChannel, g_object_unref>;

// The "screen" channel as the capture loop sends on it.
class GstFrameChannel final : public FrameChannel {
 public:
  explicit GstFrameChannel(DataChannelRef dc)
      : dc_(std::move(dc)), wake_(std::make_shared<SendWake>()) {
    g_object_set(dc_.get(), "buffered-amount-low-threshold", kBufferedThreshold, nullptr);
    connect_wake(dc_.get(), "on-buffered-amount-low", G_CALLBACK(wake_senders), wake_);
    connect_wake(dc_.get(), "on-close", G_CALLBACK(wake_senders), wake_);
    connect_wake(dc_.get(), "notify::ready-state", G_CALLBACK(wake_senders_on_state), wake_);
  }

  ChannelState ready_state() const override {
    GstWebRTCDataChannelState s = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(dc_.get(), "ready-state", &s, nullptr);
    // webrtcbin leaves a new channel at 0 until its transport starts; by the standard's
    // definition a channel that was made and never opened is connecting.
    if (static_cast<int>(s) == 0) return ChannelState::kConnecting;
    switch (s) {
      case GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING:
        return ChannelState::kConnecting;
      case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN:
        return ChannelState::kOpen;
      case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING:
        return ChannelState::kClosing;
      case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED:
        return ChannelState::kClosed;
    }
    return ChannelState::kUnspecified;
  }

  Status send(FramePacket packet) override {
    if (auto handed = hand_over(std::move(packet)); !handed) return handed;
    // Back-pressure: wait until the stack has passed on enough of what it holds.
    wait_until(
        [this] {
          guint64 buffered = 0;
          g_object_get(dc_.get(), "buffered-amount", &buffered, nullptr);
          return buffered <= kBufferedThreshold || ready_state() != ChannelState::kOpen;
        },
        std::chrono::steady_clock::time_point::max());
    return {};
  }

  // Closes an open channel and waits (at most `limit`) until it is closed: its SCTP stream is
  // reset, so the phone sees the channel close at once. Stopping the element alone sends the
  // phone nothing, and it would notice only when its ICE consent ran out, half a minute later.
  static constexpr milliseconds kCloseLinger{250};

  void close_and_wait(milliseconds limit) {
    if (ready_state() != ChannelState::kOpen) return;
    gst_webrtc_data_channel_close(dc_.get());
    wait_until([this] { return ready_state() == ChannelState::kClosed; },
               std::chrono::steady_clock::now() + limit);
    // The channel counts as closed here once the phone has reset its side, but our answer to
    // that reset is still on its way down the pipeline, and stopping the pipeline now would drop
    // it: the phone's channel would then stay "closing". Give it a moment to leave.
    std::this_thread::sleep_for(kCloseLinger);
  }

 private:
  // Gives the packet to the stack, which frees it once sent; our reference goes at once.
  Status hand_over(FramePacket packet) {
    // The bytes are read before the packet is given: from then on the stack's thread may free it.
    // A vector's storage stays where it is when the vector moves.
    const std::uint8_t* data = packet.data();
    const size_t size = packet.size();
    auto* owned = give(std::move(packet));
    const UniqueHandle<GBytes, g_bytes_unref> bytes(
        g_bytes_new_with_free_func(data, size, free_given<FramePacket>, owned));
    GError* error = nullptr;
    if (!gst_webrtc_data_channel_send_data_full(dc_.get(), bytes.get(), &error)) {
      return err(error_text(error, "the data channel refused the message"));
    }
    return {};
  }

  // Waits until `done()` holds or `deadline` passes. `done` is asked again after every event of
  // the channel, and at least every 50 ms, so a missed wake-up costs at most one slice. It is
  // asked without the wake lock held: the channel's properties take locks of their own.
  template <class Done>
  void wait_until(Done done, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      std::uint64_t seen = 0;
      {
        std::lock_guard lock(wake_->mu);
        seen = wake_->events;
      }
      if (done()) return;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return;
      std::unique_lock lock(wake_->mu);
      wake_->cv.wait_until(lock, std::min(deadline, now + milliseconds(50)),
                           [&] { return wake_->events != seen; });
    }
  }

  DataChannelRef dc_;
  std::shared_ptr<SendWake> wake_;
};

using PadRef = UniqueHandle<GstPad, gst_object_unref>;
using Deadline = std::chrono::steady_clock::time_point;

// The first element made by `factory` inside `bin`, at any depth, or null.
ElementRef find_element(GstElement* bin, const char* factory) {
  const UniqueHandle<GstIterator, gst_iterator_free> it(
      gst_bin_iterate_all_by_element_factory_name(GST_BIN(bin), factory));
  GValue item = G_VALUE_INIT;
  if (!it || gst_iterator_next(it.get(), &item) != GST_ITERATOR_OK) return nullptr;
  ElementRef found(GST_ELEMENT(g_value_dup_object(&item)));
  g_value_unset(&item);
  return found;
}

// A packet known by one of its bytes.
struct PacketMark {
  gsize offset;
  guint8 value;
};
// An SCTP packet led by an ABORT chunk: the chunk's type follows the 12-byte common header.
constexpr PacketMark kSctpAbort{12, 6};
// A DTLS alert record, here the close_notify: a record starts with its content type.
constexpr PacketMark kDtlsAlert{0, 21};

struct PacketSeen {
  std::mutex mu;
  std::condition_variable cv;
  bool seen = false;
};

struct PacketWatch {
  PacketMark mark;
  std::shared_ptr<PacketSeen> seen;
};

GstPadProbeReturn note_packet(GstPad*, GstPadProbeInfo* info, gpointer data) {
  const CallbackScope scope(data);
  const auto& watch = *static_cast<PacketWatch*>(data);
  guint8 byte = 0;
  if (gst_buffer_extract(GST_PAD_PROBE_INFO_BUFFER(info), watch.mark.offset, &byte, 1) != 1 ||
      byte != watch.mark.value) {
    return GST_PAD_PROBE_OK;
  }
  {
    std::lock_guard lock(watch.seen->mu);
    watch.seen->seen = true;
  }
  watch.seen->cv.notify_all();
  return GST_PAD_PROBE_OK;
}

// Watches the buffers that pass a pad for one with `mark`, for as long as it lives.
class PacketProbe {
 public:
  PacketProbe(PadRef pad, PacketMark mark)
      : pad_(std::move(pad)), seen_(std::make_shared<PacketSeen>()) {
    if (!pad_) return;
    id_ = gst_pad_add_probe(pad_.get(), GST_PAD_PROBE_TYPE_BUFFER, note_packet,
                            give(PacketWatch{mark, seen_}), free_given<PacketWatch>);
  }
  ~PacketProbe() {
    if (id_ != 0) gst_pad_remove_probe(pad_.get(), id_);
  }
  PacketProbe(const PacketProbe&) = delete;
  PacketProbe& operator=(const PacketProbe&) = delete;

  GstPad* pad() const { return pad_.get(); }
  // Whether the packet came by `deadline`.
  bool wait(Deadline deadline) const {
    if (id_ == 0) return false;
    std::unique_lock lock(seen_->mu);
    return seen_->cv.wait_until(lock, deadline, [this] { return seen_->seen; });
  }

 private:
  PadRef pad_;
  std::shared_ptr<PacketSeen> seen_;
  gulong id_ = 0;
};

// Ends the SCTP association and then the DTLS session as a closing peer does, while ICE still
// carries them: stopping the pipeline sends neither, and the phone would keep both "connected"
// until its ICE consent ran out. Nothing is sent unless the DTLS session is up.
//
// Stopping sctpdec closes the association, with an ABORT since its socket lingers for 0 s, and
// sctpenc still passes that on; stopping sctpenc would drop it. An EOS into the DTLS encoder has
// it send close_notify. The EOS goes once the ABORT has reached the DTLS encoder's pad (the
// stream lock of that pad then keeps the two in order), and the pipeline may stop once the ICE
// sink has sent the alert. Both are steps of our own pipeline; the deadline is there only so
// that a stuck pipeline cannot hold the close.
void close_transports(GstElement* webrtc) {
  constexpr milliseconds kPipelineLimit{200};
  const auto sctp = object_property<ObjectRef>(webrtc, "sctp-transport");
  const auto dtls = sctp ? object_property<ObjectRef>(sctp.get(), "transport") : nullptr;
  if (!dtls) return;
  GstWebRTCDTLSTransportState dtls_state = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
  GstWebRTCSCTPTransportState sctp_state = GST_WEBRTC_SCTP_TRANSPORT_STATE_NEW;
  g_object_get(dtls.get(), "state", &dtls_state, nullptr);
  g_object_get(sctp.get(), "state", &sctp_state, nullptr);
  if (dtls_state != GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED) return;
  const ElementRef encoder = find_element(webrtc, "sctpenc");
  const ElementRef decoder = find_element(webrtc, "sctpdec");
  if (!encoder || !decoder) return;

  // sctpenc's peer is the DTLS encoder's way in; the ICE sink is in the same bin.
  const PadRef sctp_out(gst_element_get_static_pad(encoder.get(), "src"));
  const PacketProbe into_dtls(sctp_out ? PadRef(gst_pad_get_peer(sctp_out.get())) : nullptr,
                              kSctpAbort);
  if (into_dtls.pad() == nullptr) return;
  const ElementRef send_bin(gst_pad_get_parent_element(into_dtls.pad()));
  const ElementRef ice_sink = send_bin ? find_element(send_bin.get(), "nicesink") : nullptr;
  const PacketProbe to_wire(
      ice_sink ? PadRef(gst_element_get_static_pad(ice_sink.get(), "sink")) : nullptr, kDtlsAlert);

  const Deadline deadline = std::chrono::steady_clock::now() + kPipelineLimit;
  if (sctp_state == GST_WEBRTC_SCTP_TRANSPORT_STATE_CONNECTED) {
    // The pipeline's own stop passes over it later: a bin on its way down leaves a child that
    // is below the next state alone.
    gst_element_set_state(decoder.get(), GST_STATE_NULL);
    into_dtls.wait(deadline);
  }
  gst_pad_send_event(into_dtls.pad(), gst_event_new_eos());
  if (to_wire.wait(deadline)) {
    // The probe runs inside the push, before the sink sends. Once the push lets go of the pad's
    // stream lock the alert is out; a sink stopped before that would keep it (pausing, it
    // prerolls it) and then drop it.
    GST_PAD_STREAM_LOCK(to_wire.pad());
    GST_PAD_STREAM_UNLOCK(to_wire.pad());
  }
}

}  // namespace

struct WebRtcSession::Impl {
  ElementRef pipeline;
  GstElement* webrtc = nullptr;  // owned by the pipeline
  std::shared_ptr<FrameChannel> data_channel;
  GstFrameChannel* screen_channel = nullptr;  // the object of data_channel, for closing it
  CapturingFlag is_capturing = std::make_shared<std::atomic<bool>>(false);
  SharedCaptureRegion capture_region;
  SharedWebRtc shared;  // what every session of the program shares
  std::shared_ptr<IceStateLog> ice_state = std::make_shared<IceStateLog>();
  ObjectRef ice_transport;  // once watched
  std::mutex mu;
  bool closed = false;
  bool remote_set = false;

  // Follows the data channel's ICE transport from the moment webrtcbin has made it.
  void watch_ice_transport() {
    if (ice_transport) return;
    ice_transport = data_channel_ice_transport(webrtc);
    if (!ice_transport) return;
    g_signal_connect_data(ice_transport.get(), "notify::state",
                          G_CALLBACK(log_ice_connection_state), give(ice_state),
                          free_given<std::shared_ptr<IceStateLog>>, GConnectFlags{});
    log_ice_connection_state(G_OBJECT(ice_transport.get()), nullptr, &ice_state);
  }

  // Stops the stack. Never called from a webrtcbin callback (that would dead-lock); callbacks may
  // still fire during the state change, and they touch nothing of this object.
  Status stop() {
    is_capturing->store(false);
    if (!pipeline) return {};
    if (gst_element_set_state(pipeline.get(), GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE) {
      return err("the peer connection could not be stopped");
    }
    return {};
  }

  // The transport's reference goes before the pipeline's (members in reverse order).
  ~Impl() {
    if (pipeline && !closed) (void)stop();
  }
};

WebRtcSession::WebRtcSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebRtcSession::~WebRtcSession() = default;

const CapturingFlag& WebRtcSession::is_capturing() const {
  return impl_->is_capturing;
}
const std::shared_ptr<FrameChannel>& WebRtcSession::data_channel() const {
  return impl_->data_channel;
}

Result<std::shared_ptr<WebRtcSession>> new_webrtc_session(Sender<std::string> ice_candidate_tx,
                                                          SharedCaptureRegion capture_region,
                                                          SharedWebRtc webrtc) {
  init_gstreamer();
  auto impl = std::make_unique<WebRtcSession::Impl>();
  impl->capture_region = std::move(capture_region);
  impl->shared = std::move(webrtc);
  impl->pipeline.reset(gst_pipeline_new(nullptr));
  ElementRef webrtc_element(gst_element_factory_make("webrtcbin", nullptr));
  if (!impl->pipeline || !webrtc_element) return err("the webrtcbin element is not available");
  impl->webrtc = webrtc_element.release();
  gst_bin_add(GST_BIN(impl->pipeline.get()), impl->webrtc);
  // Nobody reads the bus; flushing keeps its messages from piling up.
  if (const UniqueHandle<GstBus, gst_object_unref> bus{gst_element_get_bus(impl->pipeline.get())}) {
    gst_bus_set_flushing(bus.get(), TRUE);
  }
  if (auto stun = impl->shared->stun.uri(kStunLookupWait))
    g_object_set(impl->webrtc, "stun-server", stun->c_str(), nullptr);

  // libnice would otherwise multicast UPnP discovery on every interface.
  if (const auto ice = object_property<UniqueHandle<GstWebRTCICE, gst_object_unref>>(impl->webrtc,
                                                                                     "ice-agent")) {
    UniqueHandle<GObject, g_object_unref> agent;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice.get()), "agent") != nullptr) {
      agent = object_property<UniqueHandle<GObject, g_object_unref>>(ice.get(), "agent");
    }
    if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent.get()), "upnp") != nullptr) {
      g_object_set(agent.get(), "upnp", FALSE, nullptr);
    }
  }

  g_signal_connect_data(impl->webrtc, "on-ice-candidate", G_CALLBACK(forward_ice_candidate),
                        give(CallbackContext{ice_candidate_tx}), free_given<CallbackContext>,
                        GConnectFlags{});
  g_signal_connect(impl->webrtc, "notify::connection-state", G_CALLBACK(log_peer_connection_state),
                   nullptr);

  // The channel can only be made once the element runs.
  if (gst_element_set_state(impl->pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return err("the peer connection could not be started");
  }
  const UniqueHandle<GstStructure, gst_structure_free> options(
      gst_structure_new("application/data-channel", "ordered", G_TYPE_BOOLEAN, FALSE, nullptr));
  GstWebRTCDataChannel* made = nullptr;
  g_signal_emit_by_name(impl->webrtc, "create-data-channel", "screen", options.get(), &made);
  DataChannelRef dc(made);
  if (!dc) return err("the data channel \"screen\" could not be created");
  g_signal_connect_data(
      dc.get(), "on-open", G_CALLBACK(handle_data_channel_open), new SharedWebRtc(impl->shared),
      [](gpointer data, GClosure*) { delete static_cast<SharedWebRtc*>(data); }, GConnectFlags{});
  auto channel = std::make_shared<GstFrameChannel>(std::move(dc));
  impl->screen_channel = channel.get();
  impl->data_channel = std::move(channel);
  return std::make_shared<WebRtcSession>(std::move(impl));
}

Result<std::string> WebRtcSession::create_offer() {
  std::lock_guard lock(impl_->mu);
  if (impl_->closed) return err("the session is closed");
  std::shared_ptr<PromiseWait> wait;
  PromisePtr promise = new_promise(wait);
  g_signal_emit_by_name(impl_->webrtc, "create-offer", nullptr, promise.get());
  auto reply = wait_reply(promise.get(), *wait);
  if (!reply) return err(reply.error());
  GstWebRTCSessionDescription* made = nullptr;
  if (*reply != nullptr) {
    gst_structure_get(*reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &made, nullptr);
  }
  const DescriptionPtr offer(made);
  if (!offer) return err("the WebRTC stack made no offer");
  const UniqueHandle<gchar, g_free> text(gst_sdp_message_as_text(offer->sdp));
  std::string sdp = text ? text.get() : "";

  std::shared_ptr<PromiseWait> wait_local;
  PromisePtr local = new_promise(wait_local);
  g_signal_emit_by_name(impl_->webrtc, "set-local-description", offer.get(), local.get());
  if (auto set = wait_reply(local.get(), *wait_local); !set) return err(set.error());
  impl_->watch_ice_transport();
  log_out("[WebRTC] Created offer");
  return sdp;
}

Status WebRtcSession::set_answer(std::string_view sdp) {
  std::lock_guard lock(impl_->mu);
  if (impl_->closed) return err("the session is closed");
  GstSDPMessage* parsed = nullptr;
  gst_sdp_message_new(&parsed);
  UniqueHandle<GstSDPMessage, gst_sdp_message_free> message(parsed);
  std::string text(sdp);
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.data()),
                                   static_cast<guint>(text.size()), message.get()) != GST_SDP_OK ||
      gst_sdp_message_medias_len(message.get()) == 0) {
    return err("the answer is not a session description with a media section");
  }
  // The description takes the message.
  const DescriptionPtr answer(
      gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message.release()));
  std::shared_ptr<PromiseWait> wait;
  PromisePtr promise = new_promise(wait);
  g_signal_emit_by_name(impl_->webrtc, "set-remote-description", answer.get(), promise.get());
  if (auto set = wait_reply(promise.get(), *wait); !set) return err(set.error());
  impl_->remote_set = true;
  impl_->watch_ice_transport();
  log_out("[WebRTC] Set answer");
  return {};
}

Status WebRtcSession::add_ice_candidate(std::string_view candidate_json) {
  auto record = read_ice_candidate(candidate_json);
  if (!record) return err(record.error());
  std::lock_guard lock(impl_->mu);
  if (impl_->closed) return err("the session is closed");
  if (!impl_->remote_set) return err("remote description is not set");
  const std::string& line = record->candidate;
  const guint mline = record->sdp_mline_index.value_or(0);
  if (line.empty() || line == "candidate:") {
    // The phone's end of candidates.
    g_signal_emit_by_name(impl_->webrtc, "add-ice-candidate", mline, nullptr);
  } else {
    if (auto checked = check_candidate_line(line); !checked) return checked;
    g_signal_emit_by_name(impl_->webrtc, "add-ice-candidate", mline, line.c_str());
  }
  log_out("[WebRTC] Added ICE candidate");
  return {};
}

bool WebRtcSession::start_capture() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closed) return false;
  }
  if (impl_->is_capturing->exchange(true)) return false;
  run_capture_task(impl_->data_channel, impl_->is_capturing, impl_->capture_region, impl_->shared);
  return true;
}

Status WebRtcSession::close_session() {
  std::lock_guard lock(impl_->mu);
  if (impl_->closed) return {};
  impl_->closed = true;
  impl_->is_capturing->store(false);
  if (impl_->screen_channel != nullptr) impl_->screen_channel->close_and_wait(milliseconds(1000));
  close_transports(impl_->webrtc);
  if (auto stopped = impl_->stop(); !stopped) return stopped;
  if (impl_->ice_transport) impl_->ice_state->close();
  log_out("[WebRTC] Connection closed");
  return {};
}

void run_capture_task(std::shared_ptr<FrameChannel> data_channel, CapturingFlag is_capturing,
                      SharedCaptureRegion capture_region, SharedWebRtc webrtc) {
  static std::atomic<std::uint64_t> next_id{1};
  const std::uint64_t id = next_id.fetch_add(1);
  BlockingPool::global().submit(
      [id, data_channel = std::move(data_channel), is_capturing = std::move(is_capturing),
       capture_region = std::move(capture_region), webrtc = std::move(webrtc)] {
        std::string failure;
        try {
          run_webrtc_capture_loop(data_channel, is_capturing, capture_region, webrtc);
          return;
        } catch (const std::exception& e) {
          failure = e.what();
        } catch (...) {
        }
        if (failure.empty()) failure = "unknown failure";
        log_err("[WebRTC] Capture task error: capture job {} failed: {}", id, failure);
      });
}

}  // namespace quillon
