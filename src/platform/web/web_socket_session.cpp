#include "platform/web/web_socket_session.hpp"

#include <fmt/format.h>

#include <chrono>
#include <deque>

#include "platform/pace.hpp"

namespace talvero {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

// A page that neither answers the handshake, the closing handshake nor a ping
// for this long is gone.
constexpr std::chrono::seconds kHandshakeTimeout{5};
constexpr std::chrono::seconds kIdleTimeout{60};
// Stop waits this long at most for a page to take its last messages and the close.
constexpr std::chrono::seconds kCloseDeadline{2};

// One page's WebSocket:
//
//   Accept --> Read --message--> WebCore::Receive ... Handled --(answers written,
//                                                     pace allows)--> Read ...
//   Send --> queue --> Write (one in flight) --> Write ... --> (closing) Close
//
// The first message must sign the page in before the sign-in deadline. Every
// failure of a read, a write or the close ends in Finish, which closes the
// socket and tells the core once. A page whose queue overflows is dropped at
// once; Stop lets the queue drain, then closes with "going away".
template <class Stream>
class WebSocketSession final : public WebChannelSession,
                               public std::enable_shared_from_this<WebSocketSession<Stream>> {
 public:
  WebSocketSession(Stream stream, std::shared_ptr<WebCore> core)
      : ws_(std::move(stream)),
        closeDeadline_(ws_.get_executor()),
        signInDeadline_(ws_.get_executor()),
        paceTimer_(ws_.get_executor()),
        core_(std::move(core)),
        pace_(core_->Limits().messages) {}

  void Start(WebUpgradeRequest request) {
    request_ = std::move(request);
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = kHandshakeTimeout;
    timeout.idle_timeout = kIdleTimeout;
    timeout.keep_alive_pings = true;
    ws_.set_option(timeout);
    ws_.read_message_max(core_->Limits().messageBytes);
    ws_.async_accept(request_, [self = this->shared_from_this()](const beast::error_code& ec) {
      self->OnAccept(ec);
    });
  }

  bool Send(std::shared_ptr<const std::string> text) override {
    if (finished_ || closing_) {
      return false;
    }
    const WebLimits& limits = core_->Limits();
    if (!queue_.empty() && (queue_.size() >= limits.queuedMessages ||
                            queuedBytes_ + text->size() > limits.queuedBytes)) {
      Drop();
      return false;
    }
    queuedBytes_ += text->size();
    queue_.push_back(std::move(text));
    ++queuedTotal_;
    if (!writing_) {
      WriteHead();
    }
    return true;
  }

  void SignedIn() override { signInDeadline_.cancel(); }

  void Handled() override {
    handing_ = false;
    // The answers to this message are queued by now: the next is read after them.
    readAfter_ = queuedTotal_;
    MaybeRead();
  }

  void Close() override {
    if (finished_ || closing_) {
      return;
    }
    if (id_ == 0) {
      Finish();
      return;
    }
    closing_ = true;
    closeDeadline_.expires_after(kCloseDeadline);
    closeDeadline_.async_wait([self = this->shared_from_this()](const beast::error_code& ec) {
      if (!ec) {
        self->Finish();
      }
    });
    if (!writing_) {
      CloseHandshake();
    }
  }

 private:
  void OnAccept(const beast::error_code& ec) {
    if (finished_) {
      return;
    }
    if (ec || core_->Stopping()) {
      Finish();
      return;
    }
    boost::system::error_code peerEc;
    const auto peer = beast::get_lowest_layer(ws_).socket().remote_endpoint(peerEc);
    id_ = core_->OpenSession(
        this->shared_from_this(),
        peerEc ? std::string() : fmt::format("{}:{}", peer.address().to_string(), peer.port()));
    signInDeadline_.expires_after(core_->Limits().requestTimeout);
    signInDeadline_.async_wait([self = this->shared_from_this()](const beast::error_code& waitEc) {
      if (!waitEc) {
        self->Finish();
      }
    });
    MaybeRead();
  }

  // One message at a time: the next once the last is handled, its answers
  // are written and the page's pace allows.
  void MaybeRead() {
    if (finished_ || closing_ || reading_ || handing_ || pacing_ || written_ < readAfter_) {
      return;
    }
    reading_ = true;
    ws_.async_read(buffer_, [self = this->shared_from_this()](const beast::error_code& ec, size_t) {
      self->OnRead(ec);
    });
  }

  void OnRead(const beast::error_code& ec) {
    reading_ = false;
    if (finished_) {
      return;
    }
    if (ec) {
      // A closing page, a failure, a timeout or a message over the limit alike.
      Finish();
      return;
    }
    std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    const std::chrono::milliseconds wait = pace_.Take(std::chrono::steady_clock::now());
    if (wait.count() > 0) {
      pacing_ = true;
      paceTimer_.expires_after(wait);
      paceTimer_.async_wait([self = this->shared_from_this()](const beast::error_code& waitEc) {
        self->pacing_ = false;
        if (!waitEc) {
          self->MaybeRead();
        }
      });
    }
    handing_ = true;
    core_->Receive(id_, std::move(text), ws_.got_text());
  }

  void WriteHead() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(boost::asio::buffer(*queue_.front()),
                    [self = this->shared_from_this()](const beast::error_code& ec, size_t) {
                      self->OnWritten(ec);
                    });
  }

  void OnWritten(const beast::error_code& ec) {
    writing_ = false;
    if (finished_) {
      return;
    }
    if (ec) {
      Finish();
      return;
    }
    queuedBytes_ -= queue_.front()->size();
    queue_.pop_front();
    ++written_;
    if (!queue_.empty()) {
      WriteHead();
    } else if (closing_) {
      CloseHandshake();
    }
    MaybeRead();
  }

  void CloseHandshake() {
    ws_.async_close(
        websocket::close_code::going_away,
        [self = this->shared_from_this()](const beast::error_code&) { self->Finish(); });
  }

  // A page that does not read: no more is queued for it. Finish comes from
  // the loop, not from inside the Send of a broadcast.
  void Drop() {
    closing_ = true;
    beast::get_lowest_layer(ws_).close();
    boost::asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->Finish(); });
  }

  void Finish() {
    if (finished_) {
      return;
    }
    finished_ = true;
    closeDeadline_.cancel();
    signInDeadline_.cancel();
    paceTimer_.cancel();
    // The queue stays: an aborted write may still refer to its head.
    beast::get_lowest_layer(ws_).close();
    if (id_ != 0) {
      core_->SessionClosed(id_);
    }
    core_->Forget(this);
  }

  websocket::stream<Stream> ws_;
  boost::asio::steady_timer closeDeadline_;
  boost::asio::steady_timer signInDeadline_;
  boost::asio::steady_timer paceTimer_;
  std::shared_ptr<WebCore> core_;
  Pace pace_;
  WebUpgradeRequest request_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;  // the head is in flight while writing_
  size_t queuedBytes_ = 0;
  uint64_t queuedTotal_ = 0;  // messages ever queued
  uint64_t written_ = 0;      // messages ever written
  uint64_t readAfter_ = 0;    // the next read waits until this many are written
  WebSessionId id_ = 0;       // 0 until the handshake is done
  bool writing_ = false;
  bool reading_ = false;
  bool handing_ = false;  // a message is with the core, not yet handled
  bool pacing_ = false;
  bool closing_ = false;
  bool finished_ = false;
};

template <class Stream>
void Start(Stream stream, WebUpgradeRequest request, const std::shared_ptr<WebCore>& core,
           const std::string& source) {
  auto session = std::make_shared<WebSocketSession<Stream>>(std::move(stream), core);
  if (!core->Admit(session, source)) {
    return;
  }
  session->Start(std::move(request));
}

}  // namespace

void StartWebSocketSession(WebPlainStream stream, WebUpgradeRequest request,
                           const std::shared_ptr<WebCore>& core, const std::string& source) {
  Start(std::move(stream), std::move(request), core, source);
}

void StartWebSocketSession(WebTlsStream stream, WebUpgradeRequest request,
                           const std::shared_ptr<WebCore>& core, const std::string& source) {
  Start(std::move(stream), std::move(request), core, source);
}

}  // namespace talvero
