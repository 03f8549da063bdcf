#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/logger.hpp"
#include "platform/asio.hpp"
#include "platform/net/frame_delivery.hpp"

namespace talvero {

class TcpListener;
class UdpServer;

// TCP and UDP on the standard panels' port, beside the units' port: the
// same listener and server, with their bounds (connections per address and
// in all, idle connections closed, the kernel's datagram limit), handing
// every read and every datagram to the handler while engineLock is held.
// Runs on the event thread.
class Dc09Transports {
 public:
  using Handler = FrameDelivery::FrameHandler;

  Dc09Transports(boost::asio::io_context& io, Logger& log, std::mutex& engineLock, uint16_t port);
  ~Dc09Transports();
  Dc09Transports(const Dc09Transports&) = delete;
  Dc09Transports& operator=(const Dc09Transports&) = delete;

  void SetHandler(Handler handler) { delivery_.SetHandler(std::move(handler)); }
  void SetBeforeAnswers(std::function<void()> beforeAnswers) {
    delivery_.SetBeforeAnswers(std::move(beforeAnswers));
  }
  void SetEarlyAnswers(std::function<bool()> allowed) {
    delivery_.SetEarlyAnswers(std::move(allowed));
  }

  // Opens whichever of the two is not open; a port that cannot be had is
  // told once in "Imp_msg" and tried again every retry period.
  void Start();
  bool Listening() const { return listener_ && udpServer_; }
  // Closes both without a line for each connection (the program is ending).
  void Release();

  static constexpr std::chrono::milliseconds kRetryPeriod{5000};
  // The share of the units' connection caps the panels' port may hold.
  static constexpr size_t kConnectionShare = 4;

 private:
  void OpenMissing();
  void ScheduleRetry();

  boost::asio::io_context& io_;
  Logger& log_;
  uint16_t port_;
  FrameDelivery delivery_;
  std::shared_ptr<TcpListener> listener_;
  std::shared_ptr<UdpServer> udpServer_;
  bool failureTold_ = false;
  boost::asio::steady_timer retry_;
};

}  // namespace talvero
