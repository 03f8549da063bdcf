/*
 * Opens the panels' TCP listener and UDP server on one port, both sharing one FrameDelivery. A
 * retry timer runs while the port cannot be bound. Start opens whatever is missing, logs the first
 * failure only, and logs the recovery once both listen. Release cancels the retry and drops both
 * transports without logging each connection.
 */
#include "platform/net/dc09_transports.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/guard.hpp"
#include "platform/net/tcp_listener.hpp"
#include "platform/net/udp_server.hpp"

namespace talvero {

Dc09Transports::Dc09Transports(boost::asio::io_context& io, Logger& log, std::mutex& engineLock,
                               uint16_t port)
    : io_(io), log_(log), port_(port), delivery_(log, engineLock), retry_(io) {}

Dc09Transports::~Dc09Transports() {
  Release();
}

void Dc09Transports::Start() {
  Guarded(log_, "DoActivateDC09Port", [&] {
    try {
      OpenMissing();
    } catch (const boost::system::system_error& e) {
      if (!failureTold_) {
        failureTold_ = true;
        log_.LogImpMsg(
            fmt::format("!! CAN NOT LISTEN ON DC-09 PORT {} ({}): TRYING AGAIN EVERY {} s", port_,
                        e.what(), kRetryPeriod.count() / 1000));
      }
      ScheduleRetry();
      return;
    }
    if (failureTold_) {
      failureTold_ = false;
      log_.LogImpMsg(fmt::format("DC-09 port {} listens again: panels are answered", port_));
    }
  });
}

void Dc09Transports::OpenMissing() {
  if (!listener_) {
    TcpListenerLimits limits = TcpListenerLimits::ForThisProcess();
    // The panels get a quarter of the units' caps, never below one. A total of 896 gives 224, and
    // 224 per address gives 56.
    limits.connections.total = std::max<size_t>(1, limits.connections.total / kConnectionShare);
    limits.connections.perSource =
        std::max<size_t>(1, limits.connections.perSource / kConnectionShare);
    limits.shownInMetrics = false;
    auto listener = std::make_shared<TcpListener>(io_, port_, delivery_, limits);
    listener->Start();
    listener_ = std::move(listener);
    log_.LogAllMsg(fmt::format("Server Listen DC-09 TCP Port {}", listener_->LocalPort()));
  }
  // If the listener opened and the UDP bind throws, listener_ is kept, and a later Start opens
  // only the UDP server.
  if (!udpServer_) {
    auto udpServer = std::make_shared<UdpServer>(io_, port_, delivery_);
    udpServer->Start();
    udpServer_ = std::move(udpServer);
    log_.LogAllMsg(fmt::format("Server Listen DC-09 UDP Port {}", udpServer_->LocalPort()));
  }
}

void Dc09Transports::ScheduleRetry() {
  retry_.expires_after(kRetryPeriod);
  // Release, called from the destructor, cancels this wait. The handler then gets an error and
  // does not call Start again.
  retry_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) {
      Start();
    }
  });
}

void Dc09Transports::Release() {
  retry_.cancel();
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
