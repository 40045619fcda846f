// The two frames in which a connection's system-control work runs; the connection goes on at
// once in both, and nobody waits for either.
//
// start_reply_task: a query. Its job runs in the connection's share of the blocking pool; when it
// ends, `make_reply` turns its Result (whose error is kJobEndedAbnormally when the job threw) into
// the reply, which is queued for the phone. The task holds the Session until then; a reply to a
// connection that has closed meanwhile is dropped.
// start_blocking_job: an action. Its job runs in the same share and sends nothing.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <memory>
#include <utility>

#include "base/blocking_pool.h"
#include "connection/session.h"

namespace quillon {

namespace detail {
template <class Job, class MakeReply>
boost::asio::awaitable<void> reply_task(std::shared_ptr<Session> session, Job job,
                                        MakeReply make_reply) {
  auto result = co_await run_blocking(std::move(job), session->jobs());
  session->send(make_reply(std::move(result)));
}
}  // namespace detail

template <class Job, class MakeReply>
void start_reply_task(Session& s, Job job, MakeReply make_reply) {
  boost::asio::co_spawn(
      s.strand(), detail::reply_task(s.shared_from_this(), std::move(job), std::move(make_reply)),
      boost::asio::detached);
}

template <class Job>
void start_blocking_job(Session& s, Job job) {
  s.jobs().submit(std::move(job));
}

}  // namespace quillon
