/*
 * Runs the units' TCP listener and UDP server on the configured port, with every frame going
 * through one FrameDelivery. ActivateSrvPort either moves both transports to a new port, opening
 * the new sockets before closing the old ones, or closes both and reopens them on the same port. A
 * bind failure records listenFailure_, logs once and arms a timer. Retry then quietly reopens
 * whatever is missing until it succeeds. Take puts a started socket in place of its predecessor.
 */
#include "platform/net/network_transports.hpp"

#include <fmt/format.h>

#include <exception>

#include "base/guard.hpp"
#include "platform/net/tcp_listener.hpp"
#include "platform/net/udp_server.hpp"

namespace talvero {

NetworkTransports::NetworkTransports(boost::asio::io_context& io, Logger& log,
                                     std::mutex& engineLock, const Settings& settings)
    : io_(io), log_(log), settings_(settings), delivery_(log, engineLock), retry_(io) {}

NetworkTransports::~NetworkTransports() {
  Release();
}

void NetworkTransports::ActivateSrvPort(bool force) {
  if (!force && !started_) {
    return;
  }
  Guarded(log_, "DoActivateTCP/UDPSrvPort", [&] {
    const uint16_t port = settings_.TcpUdpSrvPort;
    // A move needs both transports open and neither already on the setting. Listening on 5000 with
    // the setting at 5001 moves; with the setting still 5000, both sockets are closed and reopened
    // below.
    if (Listening() && listener_->LocalPort() != port && udpServer_->LocalPort() != port) {
      MoveToPort(port);
      return;
    }
    // The same port, or a first start: the old sockets must go before it is bound again.
    if (listener_) {
      listener_->Close();
      listener_.reset();
    }
    if (udpServer_) {
      udpServer_->Close();
      udpServer_.reset();
    }
    // A failure already recorded means its line was told, so a repeated failure here logs nothing.
    const bool retrying = !listenFailure_.empty();
    listenFailure_.clear();
    try {
      OpenMissing(port);
    } catch (const boost::system::system_error& e) {
      listenFailure_ = e.code() == boost::asio::error::address_in_use
                           ? fmt::format("port {} busy", port)
                           : fmt::format("port {}: {}", port, e.what());
      if (!retrying) {
        log_.LogImpMsg(fmt::format("!! CAN NOT LISTEN ON PORT {} ({}): TRYING AGAIN EVERY {} s",
                                   port, e.what(), retryPeriod_.count() / 1000.0));
      }
      ScheduleRetry();
      throw;
    }
  });
}

void NetworkTransports::OpenMissing(uint16_t port) {
  // Each on its own: a UDP port another program holds still leaves TCP units answered.
  std::exception_ptr failure;
  if (!listener_) {
    try {
      Take(std::make_shared<TcpListener>(io_, port, delivery_));
    } catch (const boost::system::system_error&) {
      failure = std::current_exception();
    }
  }
  if (!udpServer_) {
    try {
      Take(std::make_shared<UdpServer>(io_, port, delivery_));
    } catch (const boost::system::system_error&) {
      // Only the first failure is kept: a TCP error wins over a UDP one, and the UDP server is
      // still tried after TCP fails.
      failure = failure ? failure : std::current_exception();
    }
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

void NetworkTransports::ScheduleRetry() {
  retry_.expires_after(retryPeriod_);
  retry_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) {
      // Retry runs inside Guarded, so an error it does not catch is reported rather than leaving
      // the timer handler.
      Guarded(log_, "DoActivateTCP/UDPSrvPort", [&] { Retry(); });
    }
  });
}

// Quiet while the port stays busy: the failure was told once.
void NetworkTransports::Retry() {
  const uint16_t port = settings_.TcpUdpSrvPort;
  try {
    OpenMissing(port);
  } catch (const boost::system::system_error&) {
    // Each failure arms the timer again; listenFailure_ keeps its earlier reason until both
    // listen.
    ScheduleRetry();
    return;
  }
  listenFailure_.clear();
  log_.LogImpMsg(fmt::format("Server listens on port {} again: units are answered", port));
}

// The new port is opened before the old one is let go: a port that cannot be
// opened (another program holds it) leaves the units the port they report to.
void NetworkTransports::MoveToPort(uint16_t port) {
  std::shared_ptr<TcpListener> listener;
  std::shared_ptr<UdpServer> udpServer;
  try {
    listener = std::make_shared<TcpListener>(io_, port, delivery_);
    // If the UDP bind fails, the new listener is dropped without being started, and the old pair
    // keeps serving.
    udpServer = std::make_shared<UdpServer>(io_, port, delivery_);
  } catch (const std::exception& e) {
    log_.LogImpMsg(fmt::format("!! CAN NOT LISTEN ON PORT {} ({}): UNITS STILL REPORT TO PORT {}",
                               port, e.what(), listener_->LocalPort()));
    throw;
  }
  Take(std::move(listener));
  Take(std::move(udpServer));
}

void NetworkTransports::Take(std::shared_ptr<TcpListener> listener) {
  if (listener_) {
    // In MoveToPort the new listener is already bound before the old one closes here, so units are
    // not left without a port.
    listener_->Close();
  }
  listener->Start();
  listener_ = std::move(listener);
  // A failure of the log line is caught here, after listener_ has already been replaced.
  Guarded(log_, "ServerSocket1Listen", [&] {
    log_.LogAllMsg(fmt::format("Server Listen TCP Port {}", listener_->LocalPort()));
  });
}

void NetworkTransports::Take(std::shared_ptr<UdpServer> udpServer) {
  if (udpServer_) {
    udpServer_->Close();
  }
  udpServer->Start();
  udpServer_ = std::move(udpServer);
  log_.LogAllMsg(fmt::format("Server Listen UDP Port {}", udpServer_->LocalPort()));
}

void NetworkTransports::Stop() {
  // Close logs each connection's disconnect, unlike Release, which then cancels the retry and
  // closes the UDP server.
  if (listener_) {
    listener_->Close();
    listener_.reset();
  }
  Release();
}

void NetworkTransports::Release() {
  retry_.cancel();
  listenFailure_.clear();
  if (listener_) {
    listener_->Release();
    listener_.reset();
  }
  if (udpServer_) {
    udpServer_->Close();
    udpServer_.reset();
  }
}

}  // namespace talvero
