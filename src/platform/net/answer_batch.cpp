/*
 * Gathers the connections whose answers wait for the batch and writes them in one pass. Only the
 * first Add of a pass posts a write-out, and WriteAll runs the pre-answer step once for all of
 * them.
 */
#include "platform/net/answer_batch.hpp"

#include <utility>

#include "platform/net/tcp_connection.hpp"

namespace talvero {

void AnswerBatch::Add(std::shared_ptr<TcpConnection> connection) {
  held_.push_back(std::move(connection));
  if (!posted_) {
    posted_ = true;
    boost::asio::post(executor_, [self = shared_from_this()] {
      self->posted_ = false;
      self->WriteAll();
    });
  }
}

void AnswerBatch::WriteAll() {
  if (held_.empty()) {
    return;
  }
  delivery_.BeforeAnswersLeave();
  // The swap leaves held_ empty, so a connection added while these writes run waits for the next
  // pass.
  std::swap(held_, writing_);
  for (const auto& connection : writing_) {
    connection->WriteHeldAnswers();
  }
  writing_.clear();
}

}  // namespace talvero
