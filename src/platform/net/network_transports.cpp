#include "platform/net/network_transports.hpp"

#include <fmt/format.h>

#include "base/guard.hpp"
#include "platform/net/tcp_listener.hpp"
#include "platform/net/udp_server.hpp"

namespace talvero {

NetworkTransports::NetworkTransports(boost::asio::io_context& io, Logger& log,
                                     std::mutex& engineLock, const Settings& settings)
    : io_(io), log_(log), settings_(settings), delivery_(log, engineLock) {}

NetworkTransports::~NetworkTransports() {
  Release();
}

void NetworkTransports::ActivateSrvPort(bool force) {
  if (!force && !started_) {
    return;
  }
  Guarded(log_, "DoActivateTCP/UDPSrvPort", [&] {
    const uint16_t port = settings_.TcpUdpSrvPort;
    if (Listening() && listener_->LocalPort() != port && udpServer_->LocalPort() != port) {
      MoveToPort(port);
      return;
    }
    // The same port, or a first start: the old sockets must go before it is bound again.
    if (listener_) {
      listener_->Close();
      listener_.reset();
    }
    Take(std::make_shared<TcpListener>(io_, port, delivery_));
    if (udpServer_) {
      udpServer_->Close();
      udpServer_.reset();
    }
    Take(std::make_shared<UdpServer>(io_, port, delivery_));
  });
}

// The new port is opened before the old one is let go: a port that cannot be
// opened (another program holds it) leaves the units the port they report to.
void NetworkTransports::MoveToPort(uint16_t port) {
  std::shared_ptr<TcpListener> listener;
  std::shared_ptr<UdpServer> udpServer;
  try {
    listener = std::make_shared<TcpListener>(io_, port, delivery_);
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
    listener_->Close();
  }
  listener->Start();
  listener_ = std::move(listener);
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
  if (listener_) {
    listener_->Close();
    listener_.reset();
  }
  Release();
}

void NetworkTransports::Release() {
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
