/*
 * Connects out to a station host over TCP and carries the serial line's bytes both ways.
 * TcpStationPort holds at most one Session; Open makes one that resolves and then connects, with
 * deadline_ bounding the whole try. On success the session sets its socket options, starts reading
 * through StationStreamSession and calls the owner's Connected. Writes wait in the session's queue
 * with one in flight, each bounded by the same timer. Failures, timeouts and a full queue go
 * through Vanish, which hands over bytes already assembled, shuts the session and calls the
 * owner's Lost.
 */
#include "platform/net/tcp_station_port.hpp"

#include <fmt/format.h>
#include <netinet/tcp.h>

#include "base/guard.hpp"
#include "platform/asio.hpp"
#include "platform/host_name.hpp"
#include "platform/serial/station_stream_session.hpp"

namespace talvero {

using boost::asio::ip::tcp;

// One connection, from the first try to its end.
class TcpStationPort::Session : public StationStreamSession<Session, tcp::socket> {
 public:
  Session(boost::asio::io_context& io, TcpStationPort& owner)
      : StationStreamSession(io), resolver_(io), deadline_(io), owner_(owner) {}

  void Connect(const std::string& host, uint16_t port);
  void Write(std::string_view bytes);
  void Shut();
  bool Connected() const { return connected_ && !closed_; }
  bool Closed() const { return closed_; }

 private:
  friend class StationStreamSession<Session, tcp::socket>;

  void OnConnect(const boost::system::error_code& ec);
  void WriteHead();
  // The connection is gone: hand over what it had already sent, tell the owner.
  void Vanish();
  bool Deliver(std::string_view chunk);

  tcp::resolver resolver_;
  // The connect's and then each write's time limit.
  boost::asio::steady_timer deadline_;
  TcpStationPort& owner_;
  size_t pendingBytes_ = 0;
  bool connected_ = false;
};

void TcpStationPort::Session::Connect(const std::string& host, uint16_t port) {
  // One deadline covers both the resolve and the connect; if it fires first, Vanish runs and Shut
  // cancels any pending resolve.
  deadline_.expires_after(kConnectTimeout);
  deadline_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (!ec && !self->closed_ && !self->connected_) {
      self->Vanish();
    }
  });
  resolver_.async_resolve(ResolverHost(host), std::to_string(port),
                          [self = shared_from_this()](const boost::system::error_code& ec,
                                                      const tcp::resolver::results_type& results) {
                            if (self->closed_) {
                              return;
                            }
                            if (ec) {
                              self->Vanish();
                              return;
                            }
                            boost::asio::async_connect(
                                self->stream_, results,
                                [self](const boost::system::error_code& connectEc,
                                       const tcp::endpoint&) { self->OnConnect(connectEc); });
                          });
}

void TcpStationPort::Session::OnConnect(const boost::system::error_code& ec) {
  if (closed_) {
    return;
  }
  if (ec) {
    Vanish();
    return;
  }
  deadline_.cancel();
  boost::system::error_code ignored;
  // A line is a few dozen bytes and its answer is awaited: no coalescing.
  stream_.set_option(tcp::no_delay(true), ignored);
  stream_.set_option(boost::asio::socket_base::keep_alive(true), ignored);
  // A peer that vanishes (cable, power) is found within about a minute, and
  // bytes it does not acknowledge for kWriteTimeout end the connection.
  using KeepIdle = boost::asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>;
  using KeepInterval = boost::asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPINTVL>;
  using KeepCount = boost::asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPCNT>;
  using UserTimeout = boost::asio::detail::socket_option::integer<IPPROTO_TCP, TCP_USER_TIMEOUT>;
  // Probes start after 30 s of silence and repeat 3 times, 10 s apart, so a dead peer is found
  // after about 60 s.
  stream_.set_option(KeepIdle(30), ignored);
  stream_.set_option(KeepInterval(10), ignored);
  stream_.set_option(KeepCount(3), ignored);
  // TCP_USER_TIMEOUT takes milliseconds: kWriteTimeout of 15 s becomes 15000, after which the
  // kernel drops a connection whose sent bytes stay unacknowledged.
  stream_.set_option(
      UserTimeout(static_cast<int>(std::chrono::milliseconds(kWriteTimeout).count())), ignored);
  // connected_ is set before the owner's callback, so IsOpen is already true when the open handler
  // runs and may write at once.
  connected_ = true;
  Read();
  owner_.Connected();
}

void TcpStationPort::Session::Write(std::string_view bytes) {
  if (!Connected() || bytes.empty()) {
    return;
  }
  // The link writes one line at a time and again every few seconds; this
  // much waiting means the peer has stopped reading.
  // It is told after the write returns, as every other loss is.
  if (pendingBytes_ + bytes.size() > kMaxQueuedBytes) {
    // The loss is posted rather than run here, so Vanish and the loss handler do not run inside
    // the caller's Write. For example, with 60 KiB queued, a 5 KiB write passes 65536 bytes and
    // ends the session.
    boost::asio::post(stream_.get_executor(), [self = shared_from_this()] {
      if (!self->closed_) {
        self->Vanish();
      }
    });
    return;
  }
  pendingWrites_.emplace_back(bytes);
  pendingBytes_ += bytes.size();
  // Only one async_write is in flight; its completion pops the head and starts the next, so bytes
  // leave in queue order.
  if (!writing_) {
    WriteHead();
  }
}

void TcpStationPort::Session::Shut() {
  if (closed_) {
    return;
  }
  resolver_.cancel();
  deadline_.cancel();
  ShutStream();
}

void TcpStationPort::Session::WriteHead() {
  writing_ = true;
  // Each write restarts the deadline; expires_after cancels the earlier wait, whose handler then
  // gets an error and does nothing.
  deadline_.expires_after(kWriteTimeout);
  deadline_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (!ec && !self->closed_ && self->writing_) {
      self->Vanish();
    }
  });
  boost::asio::async_write(
      stream_, boost::asio::buffer(pendingWrites_.front()),
      [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
        // Cleared first, so a write timer that fires late finds no write under way and leaves the
        // session alone.
        self->writing_ = false;
        if (self->closed_) {
          return;
        }
        if (ec) {
          self->Vanish();
          return;
        }
        self->deadline_.cancel();
        // pendingBytes_ includes the write in flight and drops only once that head has been fully
        // written.
        self->pendingBytes_ -= self->pendingWrites_.front().size();
        self->pendingWrites_.pop_front();
        if (!self->pendingWrites_.empty()) {
          self->WriteHead();
        }
      });
}

void TcpStationPort::Session::Vanish() {
  // Assembled bytes are taken before Shut, so a partial line received before the loss still
  // reaches the chunk handler, ahead of Lost.
  const std::string received = assembler_.TakeAll();
  Shut();
  if (!received.empty()) {
    owner_.DeliverChunk(received);
  }
  owner_.Lost();
}

bool TcpStationPort::Session::Deliver(std::string_view chunk) {
  owner_.DeliverChunk(chunk);
  // The chunk handler may close the port, so the result reports whether the session is still open
  // after it ran.
  return !closed_;
}

TcpStationPort::TcpStationPort(boost::asio::io_context& io, Logger& log, std::string host,
                               uint16_t port)
    : io_(io),
      log_(log),
      host_(std::move(host)),
      port_(port),
      address_(fmt::format("tcp:{}:{}", host_, port_)) {}

TcpStationPort::~TcpStationPort() {
  Close();
}

bool TcpStationPort::Open(const std::string& /*name*/) {
  if (IsOpen()) {
    return true;
  }
  // A closed session (the last one lost) is replaced; one still trying is left to finish.
  if (session_ && !session_->Closed()) {
    return false;  // a try is under way
  }
  session_ = std::make_shared<Session>(io_, *this);
  session_->Connect(host_, port_);
  // Open reports false even after starting a try; success arrives later through the open handler.
  return false;
}

void TcpStationPort::Close() {
  if (session_) {
    // Shut cancels the resolver and timer and shuts the stream; pending handlers still hold the
    // session alive after the reset.
    session_->Shut();
    session_.reset();
  }
}

bool TcpStationPort::IsOpen() const {
  return session_ && session_->Connected();
}

std::string TcpStationPort::Name() const {
  return IsOpen() ? address_ : std::string();
}

void TcpStationPort::Write(std::string_view bytes) {
  if (IsOpen()) {
    session_->Write(bytes);
  }
}

SerialPort::LogNames TcpStationPort::NamesFor(const std::string& /*name*/) const {
  return {"Station connection " + address_, "STATION CONNECTION " + address_};
}

void TcpStationPort::Connected() {
  GuardedCall(log_, "StationConnectionOpened", onOpen_);
}

void TcpStationPort::Lost() {
  GuardedCall(log_, "SerialPortLost", onLoss_, address_);
}

void TcpStationPort::DeliverChunk(std::string_view chunk) {
  GuardedCall(log_, "SerialPortChunk", onChunk_, chunk);
}

}  // namespace talvero
