#include "platform/web/web_http_session.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <stdexcept>

#include "platform/beast_ssl.hpp"
#include "platform/pace.hpp"
#include "platform/source_address.hpp"
#include "platform/web/web_socket_session.hpp"

namespace talvero {

class WebTls {
 public:
  boost::asio::ssl::context context{boost::asio::ssl::context::tls_server};
};

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = boost::asio::ssl;
using boost::asio::ip::tcp;

// After a refusal the peer may still be sending; its bytes are read and
// discarded this long, so the refusal is not lost to a reset.
constexpr std::chrono::seconds kLingerTimeout{2};

bool IsParseError(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category();
}

// One HTTP connection: read a request, answer it, and read the next while the
// peer keeps the connection alive. The diagram is short:
//
//   (turn, TLS handshake) --> Read --request--> turn --> Handle --reply--> Write
//                              ^                             |                |
//                              `------ pace --- keep-alive --+----------------'
//                                                            `--upgrade--> the WebSocket
//                                                               session takes the stream
//
// The handshake and each request wait their turn in the core (each source's
// pace and all sources' together), and the next request is read at the
// connection's own pace. Every I/O failure goes to Close, which ends the
// connection for good; handlers that find it closed do nothing. The
// connection holds a place of the core's anonymous share all along, and may
// lose it to a newcomer.
template <class Stream>
class HttpSession final : public WebConnection,
                          public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(Stream stream, std::shared_ptr<WebCore> core, std::string source)
      : stream_(std::move(stream)),
        core_(std::move(core)),
        source_(std::move(source)),
        pace_(core_->Limits().requestsPerConnection) {}

  const std::string& Source() const { return source_; }

  void Start() {
    if constexpr (std::is_same_v<Stream, WebTlsStream>) {
      core_->AwaitHandshake(source_, OnTurn([](HttpSession& self) { self.Handshake(); }));
    } else {
      Read();
    }
  }

  void Close() override {
    if (closed_) {
      return;
    }
    closed_ = true;
    beast::error_code ignored;
    Lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    Lowest().close();
    core_->Forget(this);
  }

 private:
  beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }

  // A turn that runs step; it holds the connection while it waits, and is no
  // longer wanted once the connection has closed meanwhile.
  template <class Step>
  SourceTurns::Turn OnTurn(Step step) {
    auto self = this->shared_from_this();
    return {[self] { return !self->closed_; }, [self, step] { step(*self); }};
  }

  void Handshake() {
    Lowest().expires_after(core_->Limits().requestTimeout);
    stream_.async_handshake(ssl::stream_base::server,
                            [self = this->shared_from_this()](const beast::error_code& ec) {
                              if (self->closed_) {
                                return;
                              }
                              if (ec) {
                                self->Close();
                              } else {
                                self->Read();
                              }
                            });
  }

  void Read() {
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(core_->Limits().headerBytes));
    parser_->body_limit(core_->Limits().bodyBytes);
    Lowest().expires_after(core_->Limits().requestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](const beast::error_code& ec, size_t) {
                       self->OnRead(ec);
                     });
  }

  void OnRead(const beast::error_code& ec) {
    if (closed_) {
      return;
    }
    if (ec == http::error::header_limit) {
      Refuse(431, "The request header is too large.");
    } else if (ec == http::error::body_limit) {
      Refuse(413, "The request body is too large.");
    } else if (ec && IsParseError(ec) && ec != http::error::end_of_stream) {
      Refuse(400, "The request is not valid HTTP.");
    } else if (ec) {
      Close();
    } else {
      core_->AwaitRequest(source_, OnTurn([](HttpSession& self) { self.Handle(); }));
    }
  }

  // The value of a header sent exactly once; empty otherwise.
  static std::string Single(const http::request<http::string_body>& message, http::field field) {
    return message.count(field) == 1 ? std::string(message[field]) : std::string();
  }

  void Handle() {
    const http::request<http::string_body>& message = parser_->get();
    WebRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.host = Single(message, http::field::host);
    if (message.count(http::field::origin) > 0) {
      // Two origins are no origin this server could serve.
      request.origin = Single(message, http::field::origin);
    }
    request.authorization = Single(message, http::field::authorization);
    request.upgrade = beast::websocket::is_upgrade(message);

    WebHandling handling = core_->Requests().Handle(request, core_->Log());
    if (handling.upgrade) {
      closed_ = true;
      core_->Forget(this);
      Lowest().expires_never();
      StartWebSocketSession(std::move(stream_), parser_->release(), core_, source_);
      return;
    }
    Write(std::move(handling.reply), message.version(), message.keep_alive());
  }

  // After a refusal the connection lingers: the peer may still be sending.
  enum class After { Read, Close, Linger };

  void Write(WebReply reply, unsigned version, bool keepAlive) {
    Send(std::move(reply), version, keepAlive, keepAlive ? After::Read : After::Close);
  }

  // Answers a request that could not be read, then lets the connection go.
  void Refuse(unsigned status, std::string_view text) {
    Send(core_->Requests().Refusal(status, text), 11, false, After::Linger);
  }

  void Send(WebReply reply, unsigned version, bool keepAlive, After after) {
    response_.emplace();
    response_->version(version);
    response_->result(reply.status);
    for (auto& [name, value] : reply.headers) {
      response_->set(name, value);
    }
    response_->body() = std::move(reply.body);
    response_->keep_alive(keepAlive);
    response_->prepare_payload();
    Lowest().expires_after(core_->Limits().requestTimeout);
    http::async_write(stream_, *response_,
                      [self = this->shared_from_this(), after](
                          const beast::error_code& ec, size_t) { self->OnWritten(ec, after); });
  }

  void OnWritten(const beast::error_code& ec, After after) {
    if (closed_) {
      return;
    }
    if (ec || after == After::Close) {
      Close();
    } else if (after == After::Read) {
      ReadAtPace();
    } else {
      beast::error_code ignored;
      Lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
      Lowest().expires_after(kLingerTimeout);
      Drain();
    }
  }

  void ReadAtPace() {
    const auto wait = pace_.Take(std::chrono::steady_clock::now());
    if (wait.count() == 0) {
      Read();
      return;
    }
    core_->After(wait, [self = this->shared_from_this()] {
      if (!self->closed_) {
        self->Read();
      }
    });
  }

  void Drain() {
    Lowest().async_read_some(boost::asio::buffer(drain_), [self = this->shared_from_this()](
                                                              const beast::error_code& ec, size_t) {
      if (self->closed_) {
        return;
      }
      if (ec) {
        self->Close();
        return;
      }
      self->Drain();
    });
  }

  Stream stream_;
  std::shared_ptr<WebCore> core_;
  std::string source_;
  Pace pace_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::string_body>> response_;
  std::array<char, 4096> drain_{};
  bool closed_ = false;
};

template <class Stream>
void Start(Stream stream, const std::shared_ptr<WebCore>& core) {
  std::string source = SourceOf(beast::get_lowest_layer(stream).socket());
  auto session = std::make_shared<HttpSession<Stream>>(std::move(stream), core, std::move(source));
  if (!core->Admit(session, session->Source())) {
    return;  // the socket closes with the session
  }
  session->Start();
}

}  // namespace

std::shared_ptr<WebTls> MakeWebTls(const std::string& certificateFile,
                                   const std::string& privateKeyFile) {
  auto tls = std::make_shared<WebTls>();
  tls->context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                           ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                           ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
  // TLS 1.2 with forward secrecy and authenticated encryption only; every
  // TLS 1.3 suite is already both.
  if (SSL_CTX_set_cipher_list(tls->context.native_handle(), "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL") !=
      1) {
    throw std::runtime_error("no TLS 1.2 cipher suite with forward secrecy is available");
  }
  const auto use = [](const std::string& what, const std::string& file, auto load) {
    boost::system::error_code ec;
    load(ec);
    if (ec) {
      throw std::runtime_error("the " + what + " \"" + file + "\" cannot be used: " + ec.message());
    }
  };
  use("certificate", certificateFile, [&](boost::system::error_code& ec) {
    tls->context.use_certificate_chain_file(certificateFile, ec);
  });
  use("private key", privateKeyFile, [&](boost::system::error_code& ec) {
    tls->context.use_private_key_file(privateKeyFile, ssl::context::pem, ec);
  });
  if (SSL_CTX_check_private_key(tls->context.native_handle()) != 1) {
    throw std::runtime_error("the private key \"" + privateKeyFile +
                             "\" does not belong to the certificate \"" + certificateFile + "\"");
  }
  return tls;
}

void StartHttpSession(tcp::socket socket, const std::shared_ptr<WebCore>& core,
                      const std::shared_ptr<WebTls>& tls) {
  if (tls) {
    Start(WebTlsStream(std::move(socket), tls->context), core);
  } else {
    Start(WebPlainStream(std::move(socket)), core);
  }
}

}  // namespace talvero
