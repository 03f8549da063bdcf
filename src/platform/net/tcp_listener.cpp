#include "platform/net/tcp_listener.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>

#include "base/guard.hpp"
#include "base/runtime_metrics.hpp"

namespace talvero {
namespace {

constexpr std::chrono::milliseconds kAcceptRetryDelay{100};
// Connections taken from the backlog in one turn of the loop at most.
constexpr size_t kAcceptBurst = 1024;
// A unit cut off without a FIN (power, cable, mobile network) is found out
// within two minutes of silence rather than the system's two hours and more.
constexpr int kKeepAliveIdleSeconds = 60;
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveProbes = 6;
// Sweeps for idle connections this many times per idle period.
constexpr int kIdleSweepsPerLimit = 12;

void KeepAlive(boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(boost::asio::socket_base::keep_alive(true), ignored);
  const int fd = socket.native_handle();
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleSeconds, sizeof(int));
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSeconds, sizeof(int));
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof(int));
}

}  // namespace

TcpListenerLimits TcpListenerLimits::ForThisProcess() {
  // RLIM_INFINITY included: the kernel allows far fewer than this anyway.
  constexpr uint64_t kMostOpenFiles = 1 << 24;
  rlimit limit{};
  const uint64_t openFiles = ::getrlimit(RLIMIT_NOFILE, &limit) == 0
                                 ? std::min<uint64_t>(limit.rlim_cur, kMostOpenFiles)
                                 : 1024;
  return {UnitConnectionLimits::ForOpenFiles(openFiles)};
}

TcpListener::TcpListener(boost::asio::io_context& io, uint16_t port, FrameDelivery& delivery,
                         TcpListenerLimits limits)
    : acceptor_(io),
      retry_(io),
      delivery_(delivery),
      batch_(std::make_shared<AnswerBatch>(io.get_executor(), delivery)),
      idleSweep_(io),
      roster_(limits.connections, limits.idle),
      shownInMetrics_(limits.shownInMetrics) {
  using boost::asio::ip::tcp;
  acceptor_.open(tcp::v4());
  // Lets a restart bind again while old connections linger in TIME_WAIT; a live
  // listener on the port still makes bind fail.
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(tcp::endpoint(boost::asio::ip::address_v4::any(), port));
  acceptor_.listen();
  // The burst of accepts in OnAccept must stop, not wait, at an empty backlog.
  acceptor_.non_blocking(true);
  localPort_ = acceptor_.local_endpoint().port();
}

void TcpListener::Start() {
  if (shownInMetrics_) {
    Metrics().tcpConnectionLimit = roster_.Limits().total;
    Metrics().tcpConnectionLimitPerSource = roster_.Limits().perSource;
  }
  Accept();
  SweepIdleLater();
}

void TcpListener::Close() {
  Shut(true);
}

void TcpListener::Release() {
  Shut(false);
}

void TcpListener::Shut(bool logged) {
  if (closed_) {
    return;
  }
  closed_ = true;
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  retry_.cancel();
  idleSweep_.cancel();
  // Each connection reports its close to this map; take it out of the way first.
  auto connections = std::move(connections_);
  connections_.clear();
  CountOpen(-static_cast<int64_t>(connections.size()));
  for (auto& [id, connection] : connections) {
    roster_.Remove(id);
    if (logged) {
      connection->Close();
    } else {
      connection->Release();
    }
  }
}

void TcpListener::Accept() {
  acceptor_.async_accept([self = shared_from_this()](const boost::system::error_code& ec,
                                                     boost::asio::ip::tcp::socket socket) {
    self->OnAccept(ec, std::move(socket));
  });
}

void TcpListener::OnAccept(const boost::system::error_code& ec,
                           boost::asio::ip::tcp::socket socket) {
  if (closed_) {
    return;
  }
  if (ec) {
    // Peers cause these (connections dropped before they were taken, or so many
    // that descriptors run out), and nothing another host does may write to the
    // "Errors" log; told once until a connection is taken again.
    if (!acceptFailing_) {
      acceptFailing_ = true;
      delivery_.Log().LogImpMsg("!! CAN NOT ACCEPT A CONNECTION: " + ec.message());
    }
    retry_.expires_after(kAcceptRetryDelay);
    retry_.async_wait([self = shared_from_this()](const boost::system::error_code& waitEc) {
      if (!waitEc && !self->closed_) {
        self->Accept();
      }
    });
    return;
  }
  acceptFailing_ = false;
  Adopt(std::move(socket));
  // Every connection already waiting is taken now, not one per turn of the
  // loop: with many busy connections a turn is long, and a unit still in the
  // backlog has connected but is not read at all. A failure here shows again
  // on the asynchronous accept, which reports it.
  for (size_t taken = 1; taken < kAcceptBurst; ++taken) {
    boost::system::error_code more;
    boost::asio::ip::tcp::socket next = acceptor_.accept(more);
    if (more) {
      break;
    }
    Adopt(std::move(next));
  }
  Accept();
}

void TcpListener::Adopt(boost::asio::ip::tcp::socket socket) {
  boost::system::error_code peerEc;
  const auto peer = socket.remote_endpoint(peerEc);
  // A peer that is gone before it could be greeted was never a connection.
  if (peerEc) {
    return;
  }
  KeepAlive(socket);
  const std::string address = peer.address().to_string();
  if (const auto eviction = roster_.MakeRoom(address)) {
    Shed(eviction->id, eviction->reason);
  }
  const ConnectionRoster::Id id = nextId_++;
  auto connection = std::make_shared<TcpConnection>(
      std::move(socket), peer, delivery_, batch_,
      [weak = weak_from_this(), id](TcpConnection*) {
        if (const auto self = weak.lock()) {
          self->roster_.Remove(id);
          self->CountOpen(-static_cast<int64_t>(self->connections_.erase(id)));
        }
      },
      [weak = weak_from_this(), id] {
        if (const auto self = weak.lock()) {
          self->roster_.Heard(id, std::chrono::steady_clock::now());
        }
      });
  roster_.Add(id, address, std::chrono::steady_clock::now());
  connections_.emplace(id, connection);
  CountOpen(1);
  connection->Start();
}

void TcpListener::Shed(ConnectionRoster::Id id, ConnectionShed reason) {
  const auto found = connections_.find(id);
  if (found == connections_.end()) {
    roster_.Remove(id);
    return;
  }
  if (shownInMetrics_) {
    ++Metrics().tcpConnectionsShed[static_cast<size_t>(reason)];
  }
  // Close reports back, which takes it out of the roster and the map.
  const auto connection = found->second;
  connection->Close();
}

void TcpListener::SweepIdleLater() {
  idleSweep_.expires_after(roster_.IdleLimit() / kIdleSweepsPerLimit);
  idleSweep_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    const auto self = weak.lock();
    if (!ec && self && !self->closed_) {
      self->SweepIdle();
      self->SweepIdleLater();
    }
  });
}

void TcpListener::SweepIdle() {
  for (const ConnectionRoster::Id id : roster_.Idle(std::chrono::steady_clock::now())) {
    Shed(id, ConnectionShed::Idle);
  }
}

void TcpListener::CountOpen(int64_t change) {
  if (shownInMetrics_) {
    Metrics().tcpConnectionsOpen += change;
  }
}

}  // namespace talvero
