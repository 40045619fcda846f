// Feature: one part of a connection's state that outlasts a message (the terminal, the WebRTC
// session, the screen's frames), together with what it streams to the phone, which it hands to
// the connection's Outbox as a source. The handlers of connection/handlers/ act on it; the
// connection ends its features, in one list, when it closes.
//
// Used on the connection's strand only; a feature lives as long as its connection.
#pragma once

namespace quillon {

class Feature {
 public:
  virtual ~Feature() = default;
  // Lets go of what the feature holds for the connection and of its sources; called once, as the
  // connection closes.
  virtual void end() = 0;
};

}  // namespace quillon
