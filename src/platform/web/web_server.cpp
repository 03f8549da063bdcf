/*
 * Binds the web UI's listener and hands each accepted socket to an HTTP session that shares one
 * WebCore. WebServer forwards every call to a shared Impl; each pending accept and retry wait
 * holds a shared_ptr to Impl, so it lives until those callbacks end. Construction loads TLS,
 * resolves and binds, then builds the core with an authority made of the host as given and the
 * port actually bound, so port 0 shows its real number. Start begins the accept loop; Stop closes
 * the acceptor, cancels the retry and stops the core.
 */
#include "platform/web/web_server.hpp"

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <stdexcept>

#include "base/guard.hpp"
#include "platform/asio.hpp"
#include "platform/asio_timers.hpp"
#include "platform/web/web_core.hpp"
#include "platform/web/web_files.hpp"
#include "platform/web/web_http_session.hpp"
#include "platform/web/web_token.hpp"

namespace talvero {
namespace {

using boost::asio::ip::tcp;

constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

// "[::1]" names an IPv6 address in a URL; the resolver wants it bare.
std::string BareHost(const std::string& host) {
  // "[::1]" becomes "::1"; a name without both brackets is returned unchanged.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

tcp::endpoint ResolveEndpoint(boost::asio::io_context& io, const WebServerOptions& options) {
  const std::string host = BareHost(options.host);
  boost::system::error_code ec;
  // A literal address is tried first; only a name goes to the resolver, whose first result is
  // taken whatever its family.
  boost::asio::ip::address address = boost::asio::ip::make_address(host, ec);
  if (ec) {
    tcp::resolver resolver(io);
    const auto results = resolver.resolve(host, "", ec);
    if (ec || results.empty()) {
      throw std::runtime_error(
          fmt::format("the web UI address \"{}\" cannot be resolved", options.host));
    }
    address = results.begin()->endpoint().address();
  }
  if (address.is_unspecified()) {
    throw std::runtime_error(fmt::format(
        "the web UI needs one address of this machine, not \"{}\" for all", options.host));
  }
  return {address, options.port};
}

std::string AuthorityOf(const std::string& host, uint16_t port) {
  // "::1" and port 33666 give "[::1]:33666"; "[::1]" already has brackets and gives the same;
  // "localhost" gives "localhost:33666".
  const bool bareIpv6 = host.find(':') != std::string::npos && host.front() != '[';
  return bareIpv6 ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

}  // namespace

class WebServer::Impl final : public std::enable_shared_from_this<Impl> {
 public:
  Impl(boost::asio::io_context& io, const WebServerOptions& options, Logger& log)
      : acceptor_(io), retry_(io) {
    if (options.tls) {
      tls_ = MakeWebTls(options.tls->certificate, options.tls->privateKey);
    }
    const tcp::endpoint endpoint = ResolveEndpoint(io, options);
    acceptor_.open(endpoint.protocol());
    // reuse_address lets a restart bind a port that still has connections in TIME_WAIT.
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    // Read back after bind, so a requested port 0 becomes the port the system chose.
    localPort_ = acceptor_.local_endpoint().port();
    core_ = std::make_shared<WebCore>(
        WebRequestHandler(
            WebAccess(AuthorityOf(options.host, localPort_), NewAccessToken(), tls_ != nullptr),
            EmbeddedWebFiles()),
        log, options.limits, PostAfterDelay(io));
  }

  WebCore& Core() { return *core_; }
  uint16_t LocalPort() const { return localPort_; }

  void Start() { Accept(); }

  void Stop() {
    // Stop may run twice, from the host and from the destructor; the second call does nothing.
    if (stopped_) {
      return;
    }
    stopped_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    retry_.cancel();
    core_->Stop();
  }

 private:
  void Accept() {
    acceptor_.async_accept(
        [self = shared_from_this()](const boost::system::error_code& ec, tcp::socket socket) {
          self->OnAccept(ec, std::move(socket));
        });
  }

  void OnAccept(const boost::system::error_code& ec, tcp::socket socket) {
    // Closing the acceptor aborts the pending accept; this check keeps it from reporting that or
    // arming another accept, and drops any socket accepted in that moment.
    if (stopped_) {
      return;
    }
    if (ec) {
      // Out of descriptors, say: try again shortly instead of spinning.
      ReportFailure(core_->Log(), "WebServer", ec.message());
      // Retrying after kAcceptRetryDelay instead of at once keeps a lasting error from filling the
      // log in a tight loop.
      retry_.expires_after(kAcceptRetryDelay);
      retry_.async_wait([self = shared_from_this()](const boost::system::error_code& waitEc) {
        // waitEc is set when Stop cancels the timer, and stopped_ covers a wait that had already
        // fired.
        if (!waitEc && !self->stopped_) {
          self->Accept();
        }
      });
      return;
    }
    StartHttpSession(std::move(socket), core_, tls_);
    // The next accept is armed only after the hand-off, so one accept is pending at a time.
    Accept();
  }

  tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;
  uint16_t localPort_ = 0;
  std::shared_ptr<WebTls> tls_;
  std::shared_ptr<WebCore> core_;
  bool stopped_ = false;
};

WebServer::WebServer(boost::asio::io_context& io, const WebServerOptions& options, Logger& log)
    : impl_(std::make_shared<Impl>(io, options, log)) {}

WebServer::~WebServer() {
  impl_->Stop();
}

void WebServer::SetChannelHandlers(WebChannelHandlers handlers) {
  impl_->Core().SetHandlers(std::move(handlers));
}

void WebServer::AddGetHandler(std::string path, WebGetHandler handler, WebGetAccess access) {
  impl_->Core().Requests().AddGet(std::move(path), std::move(handler), access);
}

void WebServer::Start() {
  impl_->Start();
}

void WebServer::Stop() {
  impl_->Stop();
}

std::string WebServer::PageAddress() const {
  return fmt::format("{}#token={}", Origin(), AccessToken());
}

std::string WebServer::Origin() const {
  return impl_->Core().Requests().Access().Origin() + "/";
}

std::string WebServer::Authority() const {
  return impl_->Core().Requests().Access().Authority();
}

const std::string& WebServer::AccessToken() const {
  return impl_->Core().Requests().Access().Token();
}

uint16_t WebServer::LocalPort() const {
  return impl_->LocalPort();
}

bool WebServer::Send(WebSessionId session, const nlohmann::json& message) {
  return impl_->Core().Send(session, message);
}

void WebServer::Broadcast(const nlohmann::json& message) {
  impl_->Core().Broadcast(message);
}

size_t WebServer::SessionCount() const {
  return impl_->Core().SessionCount();
}

std::string WebServer::ConnectionName(WebSessionId session) const {
  return impl_->Core().ConnectionName(session);
}

}  // namespace talvero
