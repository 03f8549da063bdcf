/*
 * Serves metrics over HTTP on the io_context's thread. Impl binds at construction and accepts once
 * started. Each accepted connection is kept alive by connections_ and registered in the place
 * share. A connection reads a bodyless request, waits its source's turn, renders the answer inside
 * Guarded, and writes it; then it reads again or closes. Stop closes the acceptor, drops waiting
 * turns and closes every connection. Every asynchronous handler holds a shared pointer, so Impl
 * and connections outlive their pending operations.
 */
#include "platform/metrics/metrics_server.hpp"

#include <fmt/format.h>

#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "base/guard.hpp"
#include "platform/asio_timers.hpp"
#include "platform/beast.hpp"
#include "platform/connection_share.hpp"
#include "platform/host_name.hpp"
#include "platform/metrics/metrics_request.hpp"
#include "platform/source_address.hpp"
#include "platform/source_turns.hpp"

namespace talvero {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using boost::asio::ip::tcp;

// Any error in Beast's HTTP category counts as a parse error; the category is taken from
// bad_target.
bool IsParseError(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category();
}

}  // namespace

// The listener and its connections. A connection:
//
//   Read --request--> turn --> Answer --> Write --keep-alive--> Read
//                                            `--close or refusal--> Close
//
// Every request waits its turn (the paces of MetricsServerOptions). Every I/O
// failure (a time-out included) goes to Close, and so does losing the
// connection's place to a newcomer.
class MetricsServer::Impl : public std::enable_shared_from_this<Impl> {
 public:
  // Turns are paced by the per-source and overall scrape options and scheduled through
  // PostAfterDelay on the steady clock.
  Impl(boost::asio::io_context& io, const MetricsServerOptions& options, Logger& log, Render render)
      : acceptor_(io),
        retry_(io),
        options_(options),
        log_(log),
        render_(std::move(render)),
        places_(options.connections, options.connectionsPerSource),
        turns_(options.scrapesPerSource, options.scrapes, PostAfterDelay(io),
               [] { return std::chrono::steady_clock::now(); }) {}

  void Bind();
  void Accept();
  void Stop();
  uint16_t LocalPort() const { return localPort_; }

 private:
  class Connection;

  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;
  const MetricsServerOptions options_;
  Logger& log_;
  Render render_;
  // The owning map, keyed by raw pointer so Close can erase its own entry with `this`.
  std::unordered_map<Connection*, std::shared_ptr<Connection>> connections_;
  ConnectionShare places_;
  SourceTurns turns_;
  uint16_t localPort_ = 0;
  bool stopped_ = false;
};

class MetricsServer::Impl::Connection : public EvictableConnection,
                                        public std::enable_shared_from_this<Connection> {
 public:
  // stream_ is declared before source_, so the socket has already moved into the stream when
  // SourceOf reads it.
  Connection(tcp::socket socket, std::shared_ptr<Impl> server)
      : stream_(std::move(socket)),
        server_(std::move(server)),
        source_(SourceOf(stream_.socket())) {}

  const std::string& Source() const { return source_; }

  void Read() {
    // A fresh parser for each request, since a Beast parser holds a single message.
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(server_->options_.headerBytes));
    // A limit of 0 makes any body fail the read with body_limit.
    parser_->body_limit(0);
    // The deadline covers the whole read; when it passes, the read fails and the connection
    // closes.
    stream_.expires_after(server_->options_.timeout);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](const beast::error_code& ec, size_t) { self->OnRead(ec); });
  }

  void Evict() override { Close(); }

  // Close can come from eviction or Stop while a read or write is pending, so the handlers check
  // closed_ and a second call does nothing.
  void Close() {
    if (closed_) {
      return;
    }
    closed_ = true;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
    server_->places_.Leave(*this);
    server_->connections_.erase(this);  // may end this object: the last thing done
  }

 private:
  void OnRead(const beast::error_code& ec) {
    if (closed_) {
      return;
    }
    if (ec == http::error::header_limit) {
      // 11 means HTTP/1.1. keepAlive is false, so the connection closes after the refusal.
      Send(RefuseMetricsRequest(431, "The request header is too large."), 11, false);
    } else if (ec == http::error::body_limit || ec == http::error::unexpected_body) {
      Send(RefuseMetricsRequest(400, "A request here has no body."), 11, false);
    } else if (ec && IsParseError(ec) && ec != http::error::end_of_stream) {
      Send(RefuseMetricsRequest(400, "The request is not valid HTTP."), 11, false);
    } else if (ec) {
      Close();
    } else {
      auto self = shared_from_this();
      // Both callables hold self, so the connection stays alive while it waits its turn.
      server_->turns_.Wait(source_,
                           {[self] { return !self->closed_; }, [self] { self->Answer(); }});
    }
  }

  void Answer() {
    const auto& request = parser_->get();
    MetricsAnswer answer;
    const bool rendered = Guarded(server_->log_, "Metrics", [&] {
      const auto method = request.method_string();
      const auto target = request.target();
      answer =
          AnswerMetricsRequest(std::string_view(method.data(), method.size()),
                               std::string_view(target.data(), target.size()), server_->render_);
    });
    // Guarded returning false gives a 500 in place of the answer.
    if (!rendered) {
      answer = RefuseMetricsRequest(500, "The metrics could not be gathered.");
    }
    Send(std::move(answer), request.version(), request.keep_alive());
  }

  void Send(MetricsAnswer answer, unsigned version, bool keepAlive) {
    response_.emplace();
    response_->version(version);
    response_->result(answer.status);
    response_->set(http::field::content_type, answer.contentType);
    if (answer.allowGetOnly) {
      response_->set(http::field::allow, "GET");
    }
    response_->body() = std::move(answer.body);
    // A status of 400 or more always ends the connection after the write.
    response_->keep_alive(keepAlive && answer.status < 400);
    // Sets Content-Length from the body.
    response_->prepare_payload();
    stream_.expires_after(server_->options_.timeout);
    http::async_write(stream_, *response_,
                      [self = shared_from_this()](const beast::error_code& ec, size_t) {
                        if (self->closed_) {
                          return;
                        }
                        // keep_alive reads back the value set before the write.
                        if (ec || !self->response_->keep_alive()) {
                          self->Close();
                        } else {
                          self->Read();
                        }
                      });
  }

  beast::tcp_stream stream_;
  std::shared_ptr<Impl> server_;
  std::string source_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::optional<http::response<http::string_body>> response_;
  bool closed_ = false;
};

void MetricsServer::Impl::Bind() {
  boost::system::error_code ec;
  tcp::resolver resolver(acceptor_.get_executor());
  const auto results =
      resolver.resolve(ResolverHost(options_.host), std::to_string(options_.port), ec);
  // Failure throws, so the MetricsServer constructor throws.
  if (ec || results.empty()) {
    throw std::runtime_error(fmt::format("cannot resolve the metrics address {}:{}: {}",
                                         options_.host, options_.port, ec.message()));
  }
  // Only the first resolved endpoint is used.
  const tcp::endpoint endpoint = *results.begin();
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) {
    // Lets the port be bound again while earlier sockets on it linger in TIME_WAIT.
    acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  }
  if (!ec) {
    acceptor_.bind(endpoint, ec);
  }
  if (!ec) {
    acceptor_.listen(boost::asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    throw std::runtime_error(fmt::format("cannot listen for metrics on {}:{}: {}", options_.host,
                                         options_.port, ec.message()));
  }
  // Reports the port actually bound, which differs when the options asked for port 0.
  localPort_ = acceptor_.local_endpoint().port();
}

void MetricsServer::Impl::Accept() {
  acceptor_.async_accept(
      [self = shared_from_this()](const boost::system::error_code& ec, tcp::socket socket) {
        if (self->stopped_) {
          return;
        }
        if (!ec) {
          auto connection = std::make_shared<Connection>(std::move(socket), self);
          // Registered before Enter: Enter may evict older connections, and each eviction's Close
          // erases its own entry from connections_.
          self->connections_.emplace(connection.get(), connection);
          self->places_.Enter(*connection, connection->Source());
          connection->Read();
          // The next accept is posted at once, without waiting for this connection.
          self->Accept();
        } else if (ec != boost::asio::error::operation_aborted) {
          // Out of descriptors, say: wait a little instead of spinning on it.
          self->retry_.expires_after(std::chrono::milliseconds(100));
          self->retry_.async_wait([self](const boost::system::error_code& waitEc) {
            if (!waitEc && !self->stopped_) {
              self->Accept();
            }
          });
        }
      });
}

void MetricsServer::Impl::Stop() {
  if (stopped_) {
    return;
  }
  stopped_ = true;
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  retry_.cancel();
  turns_.Clear();
  // Moving the map out keeps each Close's erase from disturbing this loop, and the local map keeps
  // the connections alive until it ends.
  auto connections = std::move(connections_);
  // A moved-from map is in an unspecified state; clear leaves it surely empty.
  connections_.clear();
  for (auto& [raw, connection] : connections) {
    connection->Close();
  }
}

MetricsServer::MetricsServer(boost::asio::io_context& io, const MetricsServerOptions& options,
                             Logger& log, Render render)
    : impl_(std::make_shared<Impl>(io, options, log, std::move(render))) {
  // Binding here makes address errors throw from the constructor; Start only begins accepting.
  impl_->Bind();
}

MetricsServer::~MetricsServer() {
  // Impl::Stop does nothing when called a second time.
  Stop();
}

void MetricsServer::Start() {
  impl_->Accept();
}

void MetricsServer::Stop() {
  impl_->Stop();
}

uint16_t MetricsServer::LocalPort() const {
  return impl_->LocalPort();
}

}  // namespace talvero
