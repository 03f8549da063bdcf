#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "platform/asio.hpp"
#include "platform/net/answer_batch.hpp"
#include "platform/net/connection_roster.hpp"
#include "platform/net/frame_delivery.hpp"
#include "platform/net/tcp_connection.hpp"

namespace talvero {

// What the listener allows its connections.
struct TcpListenerLimits {
  // A connection that has sent no valid frame for this long after it was
  // accepted is closed.
  static constexpr std::chrono::milliseconds kIdleLimit{60000};

  UnitConnectionLimits connections;
  std::chrono::milliseconds idle = kIdleLimit;
  // The units' port: its caps, open connections and sheds are the ones the
  // metrics show.
  bool shownInMetrics = true;

  // The caps from the process's limit on open files as it is now.
  static TcpListenerLimits ForThisProcess();
};

// The TCP listener on all IPv4 addresses and the connections it accepted.
// Closing it closes every connection. Runs on the event thread.
class TcpListener final : public std::enable_shared_from_this<TcpListener> {
 public:
  // Binds and listens; throws boost::system::system_error when the port cannot be had.
  TcpListener(boost::asio::io_context& io, uint16_t port, FrameDelivery& delivery,
              TcpListenerLimits limits = TcpListenerLimits::ForThisProcess());

  void Start();
  // Closes the listener and every connection, each with its disconnect line.
  void Close();
  // As Close, without the disconnect lines (the program is ending).
  void Release();
  uint16_t LocalPort() const { return localPort_; }

 private:
  void Shut(bool logged);
  void Accept();
  void OnAccept(const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket);
  // Makes an accepted socket a connection and starts it, closing another to
  // make room at a cap.
  void Adopt(boost::asio::ip::tcp::socket socket);
  // The open connections' gauge moves for the units' port only.
  void CountOpen(int64_t change);
  void Shed(ConnectionRoster::Id id, ConnectionShed reason);
  void SweepIdleLater();
  void SweepIdle();

  boost::asio::ip::tcp::acceptor acceptor_;
  // Waits before the next accept after a failed one (out of descriptors, say),
  // so the loop does not spin on the failure.
  boost::asio::steady_timer retry_;
  FrameDelivery& delivery_;
  std::shared_ptr<AnswerBatch> batch_;  // the answers of every connection
  uint16_t localPort_ = 0;
  boost::asio::steady_timer idleSweep_;
  std::unordered_map<ConnectionRoster::Id, std::shared_ptr<TcpConnection>> connections_;
  ConnectionRoster roster_;
  bool shownInMetrics_;
  ConnectionRoster::Id nextId_ = 0;
  bool closed_ = false;
  bool acceptFailing_ = false;  // told in "Imp_msg" until an accept succeeds
};

}  // namespace talvero
