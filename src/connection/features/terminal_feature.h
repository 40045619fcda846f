// TerminalFeature: a connection's terminal session, one at a time, whose output goes to the phone
// as pty_output messages. Output the writer has not taken yet waits in the session's bounded
// channel, which holds up the terminal's reader, not the connection.
//
// Used on the connection's strand only. Never fails.
#pragma once

#include <memory>

#include "connection/features/feature.h"
#include "connection/outbox.h"
#include "control/pty_session.h"

namespace quillon {

class TerminalFeature final : public Feature {
 public:
  explicit TerminalFeature(Outbox& outbox) : outbox_(outbox) {}

  // The terminal, or null before the first start() and after end(). It stays after its shell has
  // exited, for its history.
  PtySession* session() const { return session_.get(); }

  // Makes `started` the connection's terminal; the one before ends.
  void start(PtyStarted started);
  void end() override;

 private:
  Outbox& outbox_;
  std::unique_ptr<PtySession> session_;
  Outbox::SourceId output_ = 0;
};

}  // namespace quillon
