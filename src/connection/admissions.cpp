/*
 * Tracks connection requests awaiting the desktop user's answer and the currently admitted device,
 * all under one mutex. request() files an entry in both pending_ and answer_slots_; respond() or
 * withdraw() removes it from both. Withdrawal runs from the PendingApproval destructor, so every
 * filed request is removed once its holder drops it.
 */
#include "connection/admissions.h"

#include <algorithm>

#include "base/uuid.h"

namespace quillon {

namespace {

void erase_request(std::vector<ConnectionRequest>& pending, const std::string& id) {
  std::erase_if(pending, [&](const ConnectionRequest& r) { return r.request_id == id; });
}

}  // namespace

Admissions::PendingApproval::~PendingApproval() {
  // Harmless after respond(): withdraw then finds no slot and no pending entry, so it does
  // nothing.
  owner_->withdraw(request_.request_id);
}

std::unique_ptr<Admissions::PendingApproval> Admissions::request(
    std::string device_name, std::string ip_address, const boost::asio::any_io_executor& executor) {
  ConnectionRequest request{new_uuid_v4_string(), std::move(device_name), std::move(ip_address)};
  // Capacity 1 lets respond()'s try_send store the answer even before the connection starts
  // receiving.
  auto slot = std::make_shared<AnswerSlot>(executor, 1);
  {
    std::lock_guard lock(mu_);
    answer_slots_.insert_or_assign(request.request_id, slot);
    pending_.push_back(request);
  }
  // shared_from_this requires this Admissions to be owned by a shared_ptr; the handle's owner_
  // keeps it alive.
  return std::unique_ptr<PendingApproval>(
      new PendingApproval(shared_from_this(), std::move(request), std::move(slot)));
}

Status Admissions::respond(const std::string& request_id, bool approved) {
  std::lock_guard lock(mu_);
  // The pending entry is erased before the lookup, so it goes even when the request is not found.
  erase_request(pending_, request_id);
  auto it = answer_slots_.find(request_id);
  if (it == answer_slots_.end()) return err("Connection request not found");
  std::shared_ptr<AnswerSlot> slot = std::move(it->second);
  answer_slots_.erase(it);
  // try_send fails if the slot was closed by a withdrawal or already holds an answer.
  if (!slot->try_send(boost::system::error_code{}, approved)) return err("Failed to send response");
  return {};
}

std::optional<ConnectionRequest> Admissions::first_pending() const {
  std::lock_guard lock(mu_);
  if (pending_.empty()) return std::nullopt;
  return pending_.front();
}

void Admissions::admit(std::string device_name, std::uint64_t connection_id) {
  std::lock_guard lock(mu_);
  connected_ = Connected{std::move(device_name), connection_id};
}

void Admissions::leave(std::uint64_t connection_id) {
  std::lock_guard lock(mu_);
  // A connection whose id no longer matches leaves a newer device's record alone.
  if (connected_ && connected_->connection_id == connection_id) connected_.reset();
}

std::optional<std::string> Admissions::connected_device() const {
  std::lock_guard lock(mu_);
  if (!connected_) return std::nullopt;
  return connected_->name;
}

void Admissions::withdraw(const std::string& request_id) {
  std::shared_ptr<AnswerSlot> slot;  // closed outside the lock
  {
    std::lock_guard lock(mu_);
    if (auto it = answer_slots_.find(request_id); it != answer_slots_.end()) {
      slot = std::move(it->second);
      answer_slots_.erase(it);
    }
    erase_request(pending_, request_id);
  }
  // Closing after releasing mu_ keeps the lock from being held while the channel cancels a waiting
  // receive.
  if (slot) slot->close();
}

}  // namespace quillon
