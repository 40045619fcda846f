// Takes items out of an Outbox as its connection's writer would, each write ending at once.
// Test-only.
#pragma once

#include <optional>
#include <vector>

#include "connection/outbox.h"

namespace quillon::test {

// The next item, when one is due.
inline std::optional<OutboxItem> write_one(Outbox& outbox) {
  const OutboxItem* item = outbox.begin_write();
  if (item == nullptr) return std::nullopt;
  OutboxItem written = *item;
  outbox.end_write();
  return written;
}

// Every item due now, in the order written.
inline std::vector<OutboxItem> write_all(Outbox& outbox) {
  std::vector<OutboxItem> written;
  while (auto item = write_one(outbox)) written.push_back(std::move(*item));
  return written;
}

}  // namespace quillon::test
