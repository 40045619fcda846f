// Admissions: the phones that wait for the desktop user's approval, and the device admitted last.
//
// A connection that needs approval calls request(), which files a ConnectionRequest at the end of
// the pending list together with the slot that takes the answer. The desktop page reads the
// oldest request with first_pending() and answers with respond(), which takes the request out of
// the list and hands the answer to its slot. The connection withdraws its request when it stops
// waiting (an answer, its time limit, or its phone's leaving) by dropping the PendingApproval.
// admit() names the connected device; leave() clears it, but only for the connection that named
// it last, since another phone may be connected by then.
//
// Thread-safe: the page's commands call it on the main thread, connections on the runtime's
// workers. One lock guards all of it, taken for a moment and never across a wait. Shared
// (shared_ptr) by the desktop commands and every connection for the life of the process; each
// PendingApproval keeps it alive. Expected failures are the texts the page shows.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "protocol/records.h"

namespace quillon {

class Admissions : public std::enable_shared_from_this<Admissions> {
 public:
  // Where the desktop user's answer arrives: one value, true to admit.
  using AnswerSlot =
      boost::asio::experimental::concurrent_channel<void(boost::system::error_code, bool)>;

  // One filed request; dropping it withdraws the request if it is still filed.
  class PendingApproval {
   public:
    ~PendingApproval();
    PendingApproval(const PendingApproval&) = delete;
    PendingApproval& operator=(const PendingApproval&) = delete;

    const ConnectionRequest& request() const { return request_; }
    AnswerSlot& answer() { return *slot_; }

   private:
    friend class Admissions;
    PendingApproval(std::shared_ptr<Admissions> owner, ConnectionRequest request,
                    std::shared_ptr<AnswerSlot> slot)
        : owner_(std::move(owner)), request_(std::move(request)), slot_(std::move(slot)) {}
    std::shared_ptr<Admissions> owner_;
    ConnectionRequest request_;
    std::shared_ptr<AnswerSlot> slot_;
  };

  // Files a request with a new id; its answer comes on a slot that completes on `executor`.
  std::unique_ptr<PendingApproval> request(std::string device_name, std::string ip_address,
                                           const boost::asio::any_io_executor& executor);

  // The desktop user's answer. Every pending entry with the id goes, also when the answer fails
  // with "Connection request not found" (nobody waits for it any more) or "Failed to send
  // response" (its connection stopped waiting just now).
  Status respond(const std::string& request_id, bool approved);

  // The oldest request that waits, if any.
  std::optional<ConnectionRequest> first_pending() const;

  // `device_name` is now the connected device, named by connection `connection_id`.
  void admit(std::string device_name, std::uint64_t connection_id);
  // Connection `connection_id` has closed: the device is cleared if that connection named it.
  void leave(std::uint64_t connection_id);
  std::optional<std::string> connected_device() const;

 private:
  struct Connected {
    std::string name;
    std::uint64_t connection_id = 0;
  };
  void withdraw(const std::string& request_id);

  mutable std::mutex mu_;
  std::vector<ConnectionRequest> pending_;                           // in arrival order
  std::map<std::string, std::shared_ptr<AnswerSlot>> answer_slots_;  // by request id
  std::optional<Connected> connected_;
};

}  // namespace quillon
