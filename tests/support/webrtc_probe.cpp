// webrtc_probe: a WebRtcSession in a process of its own, for tests only.
//
// Prints the offer and then every local candidate as one JSON line each on standard output
// ({"offer":"<sdp>"}, {"candidate":"<RTCIceCandidateInit text>"}), next to the session's own log
// lines. Reads one JSON object a line on standard input:
//   {"answer":"<sdp>"}        set_answer, then start_capture
//   {"candidate":"<text>"}    add_ice_candidate
//   {"mode":"jpeg"|"h264"}    set_encoding_mode
//   {"region":[x,y,w,h]}      sets the capture region ({"region":null} clears it)
//   {"close":true}            close_session
// and answers each with {"done":"<key>","ok":true|false,"error":"<text>"}. Ends at the end of
// input.
#include <simdjson.h>

#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "base/channel.h"
#include "base/log.h"
#include "protocol/protocol.h"
#include "streaming/encoding_mode.h"
#include "streaming/webrtc_session.h"

using namespace quillon;

namespace {

void print_json(std::string_view key, std::string_view value) {
  std::string line = "{";
  write_json_string(key, line);
  line += ':';
  write_json_string(value, line);
  line += '}';
  write_out_line(line);
}

void print_done(std::string_view key, const Status& st) {
  std::string line = "{\"done\":";
  write_json_string(key, line);
  line += st ? ",\"ok\":true" : ",\"ok\":false,\"error\":";
  if (!st) write_json_string(st.error(), line);
  line += '}';
  write_out_line(line);
}

}  // namespace

int main() {
  auto region = std::make_shared<SharedCaptureRegion::element_type>();
  auto webrtc = std::make_shared<WebRtcCommon>();
  auto [tx, rx] = make_channel<std::string>(100);
  auto made = new_webrtc_session(tx, region, webrtc);
  if (!made) {
    log_err("[WebRTC] Failed to create session: {}", made.error());
    return 1;
  }
  std::shared_ptr<WebRtcSession> session = *made;
  auto offer = session->create_offer();
  if (!offer) {
    log_err("[WebRTC] Failed to create offer: {}", offer.error());
    return 1;
  }
  print_json("offer", *offer);
  // Candidates only after the offer, as the connection does.
  std::thread([rx = std::move(rx)]() mutable {
    while (auto c = rx.receive()) print_json("candidate", *c);
  }).detach();

  simdjson::dom::parser parser;
  std::string line;
  while (std::getline(std::cin, line)) {
    simdjson::dom::object obj;
    if (parser.parse(line).get(obj) != simdjson::SUCCESS) continue;
    std::string_view text;
    if (obj["answer"].get_string().get(text) == simdjson::SUCCESS) {
      Status st = session->set_answer(text);
      if (st) session->start_capture();
      print_done("answer", st);
    } else if (obj["candidate"].get_string().get(text) == simdjson::SUCCESS) {
      print_done("candidate", session->add_ice_candidate(text));
    } else if (obj["mode"].get_string().get(text) == simdjson::SUCCESS) {
      webrtc->mode.set(text == "h264");
      print_done("mode", {});
    } else if (auto r = obj["region"]; r.error() == simdjson::SUCCESS) {
      simdjson::dom::array a;
      if (r.get_array().get(a) == simdjson::SUCCESS && a.size() == 4) {
        std::int64_t v[4] = {0, 0, 0, 0};
        for (size_t i = 0; i < 4; ++i) {
          if (a.at(i).get_int64().get(v[i]) != simdjson::SUCCESS) v[i] = 0;
        }
        CaptureRegion cr;
        cr.x = static_cast<std::int32_t>(v[0]);
        cr.y = static_cast<std::int32_t>(v[1]);
        cr.width = static_cast<std::int32_t>(v[2]);
        cr.height = static_cast<std::int32_t>(v[3]);
        region->set(cr);
      } else {
        region->set(std::nullopt);
      }
      print_done("region", {});
    } else if (obj["close"].error() == simdjson::SUCCESS) {
      print_done("close", session->close_session());
    }
  }
  Status st = session->close_session();
  if (!st) log_err("[WebRTC] Failed to close session: {}", st.error());
  session.reset();
  return 0;
}
