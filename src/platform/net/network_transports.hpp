#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/logger.hpp"
#include "engine/settings.hpp"
#include "platform/asio.hpp"
#include "platform/net/frame_delivery.hpp"

namespace talvero {

class TcpListener;
class UdpServer;

// The TCP listener and the UDP server on the port TcpUdpSrvPort, on the host's
// event loop. Every received frame goes to the frame handler with its route,
// while engineLock (the engine's EngineLock) is held.
//
// All members, and Send on the routes handed out, run on the event thread.
// The logger, the lock and the settings belong to the engine and must outlive
// this object.
class NetworkTransports {
 public:
  using FrameHandler = FrameDelivery::FrameHandler;

  NetworkTransports(boost::asio::io_context& io, Logger& log, std::mutex& engineLock,
                    const Settings& settings);
  ~NetworkTransports();
  NetworkTransports(const NetworkTransports&) = delete;
  NetworkTransports& operator=(const NetworkTransports&) = delete;

  void SetFrameHandler(FrameHandler handler) { delivery_.SetHandler(std::move(handler)); }
  // Runs before any answer leaves a socket (FrameDelivery::SetBeforeAnswers).
  void SetBeforeAnswers(std::function<void()> beforeAnswers) {
    delivery_.SetBeforeAnswers(std::move(beforeAnswers));
  }
  // FrameDelivery::SetEarlyAnswers.
  void SetEarlyAnswers(std::function<bool()> allowed) {
    delivery_.SetEarlyAnswers(std::move(allowed));
  }
  // Whether the engine's start-up has completed; until then only a forced
  // ActivateSrvPort acts.
  void SetStarted(bool started) { started_ = started; }
  bool Started() const { return started_; }
  // Both the TCP listener and the UDP socket are open on the port.
  bool Listening() const { return listener_ && udpServer_; }
  // Why not, while a transport waits for its port: "port 33665 busy" or the
  // error; empty while both listen.
  const std::string& ListenFailure() const { return listenFailure_; }

  // Starts, or restarts, both transports on TcpUdpSrvPort: every open
  // connection is closed and the UDP server replaced. A move to another port
  // that cannot be opened keeps both on the old one. A port that cannot be
  // had (another program holds it) is tried again every retry period until
  // both listen: one "Imp_msg" line when it fails, one when it listens.
  void ActivateSrvPort(bool force);
  static constexpr std::chrono::milliseconds kRetryPeriod{5000};
  void SetRetryPeriod(std::chrono::milliseconds period) { retryPeriod_ = period; }
  // Closes the listener, every connection (each with its disconnect line) and
  // the UDP server.
  void Stop();
  // As Stop, without the disconnect lines: the program ends, and its sockets
  // go with it as with the process.
  void Release();

 private:
  void MoveToPort(uint16_t port);
  // Opens whichever transport is missing; throws the first failure.
  void OpenMissing(uint16_t port);
  void ScheduleRetry();
  void Retry();
  // Puts the socket in the place of the one before it, starts it and logs
  // "Server Listen TCP Port n" or "Server Listen UDP Port n".
  void Take(std::shared_ptr<TcpListener> listener);
  void Take(std::shared_ptr<UdpServer> udpServer);

  boost::asio::io_context& io_;
  Logger& log_;
  const Settings& settings_;
  FrameDelivery delivery_;
  bool started_ = false;
  std::shared_ptr<TcpListener> listener_;
  std::shared_ptr<UdpServer> udpServer_;
  std::string listenFailure_;
  std::chrono::milliseconds retryPeriod_ = kRetryPeriod;
  boost::asio::steady_timer retry_;
};

}  // namespace talvero
