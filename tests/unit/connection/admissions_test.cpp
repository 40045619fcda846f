/*
 * Tests Admissions: request returns a PendingApproval holding the request record (device name, IP
 * address, a unique id) and a slot for one answer. first_pending shows the oldest open request,
 * and respond routes an answer by id to that request's slot alone. Destroying a PendingApproval
 * withdraws its request, and a respond whose slot was closed fails but still removes it. admit and
 * leave track the connected device by connection number.
 */
#include "connection/admissions.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>
#include <string>

namespace quillon {
namespace {

class AdmissionsTest : public ::testing::Test {
 protected:
  std::unique_ptr<Admissions::PendingApproval> request(const std::string& device) {
    return admissions_->request(device, "10.0.0.2", io_.get_executor());
  }
  // The answer waiting in the slot: true or false, or nullopt when none came or the slot closed.
  static std::optional<bool> answer_of(Admissions::PendingApproval& pending) {
    std::optional<bool> got;
    (void)pending.answer().try_receive([&](boost::system::error_code ec, bool approved) {
      if (!ec) got = approved;
    });
    return got;
  }

  boost::asio::io_context io_;
  std::shared_ptr<Admissions> admissions_ = std::make_shared<Admissions>();
};

TEST_F(AdmissionsTest, TheOldestRequestIsShownAndAnAnswerReachesOnlyItsOwn) {
  auto first = request("Phone A");
  auto second = request("Phone B");
  EXPECT_EQ(first->request().device_name, "Phone A");
  EXPECT_EQ(first->request().ip_address, "10.0.0.2");
  EXPECT_NE(first->request().request_id, second->request().request_id);
  EXPECT_EQ(admissions_->first_pending(), first->request());

  // Answering the newer request first leaves the oldest one shown.
  ASSERT_TRUE(admissions_->respond(second->request().request_id, false).ok());
  EXPECT_EQ(answer_of(*second), false);
  EXPECT_EQ(answer_of(*first), std::nullopt);
  EXPECT_EQ(admissions_->first_pending(), first->request());
  ASSERT_TRUE(admissions_->respond(first->request().request_id, true).ok());
  EXPECT_EQ(answer_of(*first), true);
  EXPECT_EQ(admissions_->first_pending(), std::nullopt);

  // An answered request is gone, so a second answer finds nothing.
  EXPECT_EQ(admissions_->respond(first->request().request_id, true).error(),
            "Connection request not found");
}

TEST_F(AdmissionsTest, ARequestNobodyWaitsForIsGoneAndItsAnswerRefused) {
  auto withdrawn = request("Phone A");
  const std::string withdrawn_id = withdrawn->request().request_id;
  // Dropping the handle withdraws the request.
  withdrawn.reset();
  EXPECT_EQ(admissions_->first_pending(), std::nullopt);
  EXPECT_EQ(admissions_->respond(withdrawn_id, true).error(), "Connection request not found");

  // A connection that stopped waiting just as the answer came.
  auto stopped = request("Phone B");
  stopped->answer().close();
  EXPECT_EQ(admissions_->respond(stopped->request().request_id, true).error(),
            "Failed to send response");
  // The failed send still removed the request.
  EXPECT_EQ(admissions_->first_pending(), std::nullopt);
  stopped.reset();  // withdrawing what is answered already changes nothing
  EXPECT_EQ(admissions_->first_pending(), std::nullopt);
}

TEST_F(AdmissionsTest, OnlyTheConnectionThatNamedTheDeviceLastClearsIt) {
  EXPECT_EQ(admissions_->connected_device(), std::nullopt);
  admissions_->admit("Phone A", 1);
  admissions_->admit("Phone B", 2);
  // Phone B named the device last, so connection 1 leaving does not clear it.
  admissions_->leave(1);
  EXPECT_EQ(admissions_->connected_device(), "Phone B");
  admissions_->leave(2);
  EXPECT_EQ(admissions_->connected_device(), std::nullopt);
}

}  // namespace
}  // namespace quillon
