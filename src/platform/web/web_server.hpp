#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/logger.hpp"
#include "platform/pace.hpp"
#include "platform/web/web_reply.hpp"

namespace boost::asio {
class io_context;
}

namespace talvero {

// Bounds on what one peer can make the server hold.
struct WebLimits {
  size_t headerBytes = 8 * 1024;
  size_t bodyBytes = 64 * 1024;
  size_t messageBytes = 64 * 1024;  // one WebSocket message from a page
  // What may wait to be sent to one page before it counts as not reading and
  // is dropped (one message larger than this still goes when nothing waits).
  size_t queuedMessages = 4096;
  size_t queuedBytes = 1024 * 1024;
  // Connections that have not signed in (every HTTP connection, and a page's
  // WebSocket until its first message signs it in) share these places, at
  // most anonymousPerSource of them from one source address (see SourceOf).
  // A newcomer takes the place held longest by the source holding the most,
  // so one that connects without end pushes out only its own connections.
  size_t anonymousConnections = 16;
  size_t anonymousPerSource = 8;
  // Signed-in pages have places of their own.
  size_t signedInPages = 64;
  // A request must be complete, and an answer taken, this long after the
  // connection (or the previous answer) is ready for it; a page's WebSocket
  // must sign in this long after it opens.
  std::chrono::milliseconds requestTimeout{5'000};
  // One page's messages are read at this pace.
  PaceLimit messages{20, std::chrono::milliseconds(50)};
  // A TLS handshake costs the event loop about 2 ms of work, which the units'
  // answers would wait behind: handshakes start at these paces, each source's
  // and all together, the waiting sources taking turns (20 ms apart keeps
  // them to a tenth of the loop's time).
  PaceLimit handshakesPerSource{6, std::chrono::milliseconds(100)};
  PaceLimit handshakes{6, std::chrono::milliseconds(20)};
  // HTTP requests are answered at these paces: each connection's, each
  // source's, and all together.
  PaceLimit requestsPerConnection{20, std::chrono::milliseconds(50)};
  PaceLimit requestsPerSource{40, std::chrono::milliseconds(10)};
  PaceLimit requests{64, std::chrono::milliseconds(2)};
};

// Where the pages are served over HTTPS: PEM files of the certificate (its
// chain) and of its private key.
struct WebTlsFiles {
  std::string certificate;
  std::string privateKey;
};

struct WebServerOptions {
  std::string host = "127.0.0.1";  // an address or a name of this machine; "[::1]" for IPv6
  uint16_t port = 33666;           // 0: any free port (tests)
  WebLimits limits;
  std::optional<WebTlsFiles> tls;  // HTTPS when given; plain HTTP otherwise
};

// A page connected over the WebSocket: one browser tab, from open to close.
using WebSessionId = std::uint64_t;

// What the host hears of the pages. All run on the event thread; none is
// called once Stop has begun.
struct WebChannelHandlers {
  std::function<void(WebSessionId)> opened;
  // A JSON object with a string "type". An exception thrown here is reported
  // with LogErr under "WebChannel" and answered to the page as an error message.
  std::function<void(WebSessionId, const nlohmann::json&)> message;
  std::function<void(WebSessionId)> closed;
};

// The web UI's server: HTTP (or HTTPS) for the embedded files and the host's
// data endpoints, and the WebSocket channel "/ws" to every open page, on the
// host's io_context. Requests pass WebAccess first; a channel signs in with
// its first message. Each page has one write in flight and a bounded queue
// behind it; a page that falls too far behind is dropped. A page's next
// message is read only once the answers to its last one have been written
// and its pace allows, and the pages' messages are handled one per turn of
// the loop, so the units' traffic on the same loop never waits behind more
// than one of them.
//
// Every member is called on the event thread.
class WebServer {
 public:
  // Binds HOST:PORT with a fresh access token; throws std::runtime_error when
  // the address cannot be resolved or had, or is a wildcard (the Host check
  // needs the one address the pages use), or the TLS files cannot be used.
  WebServer(boost::asio::io_context& io, const WebServerOptions& options, Logger& log);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  void SetChannelHandlers(WebChannelHandlers handlers);
  // Serves GET on path (for example "/log/all.txt"), see WebGetHandler; only
  // to signed-in pages unless access is Public.
  void AddGetHandler(std::string path, WebGetHandler handler,
                     WebGetAccess access = WebGetAccess::SignedIn);

  void Start();
  // Closes the listener and every connection; pages hear "going away" after
  // the messages already queued for them. The loop returns once all are gone.
  void Stop();

  // The page's full address with the access token after "#token=": what the
  // host prints. The token stays in the browser (a fragment is never sent);
  // the page trades it for a session secret and takes it out of the address.
  std::string PageAddress() const;
  // The page's address without any secret, "http://127.0.0.1:33666/".
  std::string Origin() const;
  // The address browsers use, "127.0.0.1:33666".
  std::string Authority() const;
  const std::string& AccessToken() const;
  uint16_t LocalPort() const;

  // Queues a message for one page; false when that page is gone.
  bool Send(WebSessionId session, const nlohmann::json& message);
  // Queues a message for every signed-in page.
  void Broadcast(const nlohmann::json& message);
  size_t SessionCount() const;  // signed-in pages
  // How a page's connection is named in the logs: its number and address.
  std::string ConnectionName(WebSessionId session) const;

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace talvero
