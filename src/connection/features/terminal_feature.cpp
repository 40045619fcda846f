#include "connection/features/terminal_feature.h"

#include <utility>

#include "connection/features/message_source.h"

namespace quillon {

void TerminalFeature::start(PtyStarted started) {
  session_ = std::make_unique<PtySession>(std::move(started.session));
  outbox_.remove_source(std::exchange(output_, 0));
  output_ = outbox_.add_source(
      std::make_unique<MessageSource<msg::PtyOutput>>(std::move(started.output_rx)));
}

void TerminalFeature::end() {
  session_.reset();
  outbox_.remove_source(std::exchange(output_, 0));
}

}  // namespace quillon
