#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/logger.hpp"
#include "platform/connection_share.hpp"
#include "platform/source_turns.hpp"
#include "platform/web/web_request_handler.hpp"
#include "platform/web/web_server.hpp"

namespace talvero {

// An open connection, as the core sees it. Until it signs in it holds a place
// of the anonymous share, and Evict ends it like Close.
class WebConnection : public EvictableConnection {
 public:
  // Ends the connection by cancelling its I/O; its handlers then find it closed.
  virtual void Close() = 0;
  void Evict() override { Close(); }
};

// A page's WebSocket, as the core sees it.
class WebChannelSession : public WebConnection {
 public:
  // Queues one text message; false when the session is closed, or its queue
  // was full and the session is being dropped for it.
  virtual bool Send(std::shared_ptr<const std::string> text) = 0;
  // The page signed in: no sign-in deadline holds any longer.
  virtual void SignedIn() = 0;
  // The message the session handed over has been handled; it may read its
  // next one once what was queued for it meanwhile has been written.
  virtual void Handled() = 0;
};

// What the HTTP and WebSocket sessions share, free of Asio and Beast: the
// request handling, the open connections and their places, and the channel
// between the pages and the host's handlers. Runs on the event thread.
class WebCore {
 public:
  using Duration = std::chrono::steady_clock::duration;
  // post runs a task on the event thread after the delay, and after what is
  // ready by then; now reads the monotonic clock.
  using Post = std::function<void(Duration delay, std::function<void()>)>;
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  WebCore(
      WebRequestHandler requests, Logger& log, WebLimits limits, Post post,
      Now now = [] { return std::chrono::steady_clock::now(); });

  WebRequestHandler& Requests() { return requests_; }
  Logger& Log() { return log_; }
  const WebLimits& Limits() const { return limits_; }
  void SetHandlers(WebChannelHandlers handlers) { handlers_ = std::move(handlers); }

  bool Stopping() const { return stopping_; }
  // Counts a new connection from source (see SourceOf) in, in a place of the
  // anonymous share (which may end another connection); false when stopping.
  bool Admit(const std::shared_ptr<WebConnection>& connection, const std::string& source);
  void Forget(WebConnection* connection);

  // A connection's TLS handshake, and each HTTP request, waits its turn here:
  // see WebLimits for the paces. The turn runs on the event thread, at once
  // when the paces allow.
  void AwaitHandshake(const std::string& source, SourceTurns::Turn start);
  void AwaitRequest(const std::string& source, SourceTurns::Turn handle);
  // Runs the task on the event thread after the delay, unless the core is gone.
  void After(Duration delay, std::function<void()> task);

  // A page completed its WebSocket handshake: numbered, not yet signed in.
  // peer: its address, as the logs name it.
  WebSessionId OpenSession(const std::shared_ptr<WebChannelSession>& session,
                           std::string peer = {});
  // One message of a page, queued; the pages' messages are handled one per
  // turn of the loop, each followed by the session's Handled. After each the
  // next waits as long as it took, so the pages together have at most half of
  // the loop's time: the units' traffic never finds it busy with them for long.
  // A page's sign-in goes before the messages of signed-in pages. The first
  // message of a page must sign it in (WebSignIn); it is then announced to
  // the host, which hears every later one. Whatever is wrong with a message
  // goes back to the page as an error message.
  void Receive(WebSessionId id, std::string text, bool isText);
  void SessionClosed(WebSessionId id);

  // To signed-in pages only.
  bool Send(WebSessionId id, const nlohmann::json& message);
  void Broadcast(const nlohmann::json& message);
  size_t SessionCount() const { return signedIn_; }
  // "3 from 127.0.0.1:50412": the page's number and address.
  std::string ConnectionName(WebSessionId id) const;

  // No handler is called after this; every connection is closed.
  void Stop();

 private:
  struct Session {
    std::weak_ptr<WebChannelSession> session;
    std::string peer;
    bool signedIn = false;
  };
  struct Work {
    WebSessionId id;
    // Keeps the session while its message waits: it reads nothing meanwhile,
    // so nothing else may hold it.
    std::shared_ptr<WebChannelSession> session;
    std::string text;
    bool isText;
  };

  void PostHandleNext(Duration delay);
  void HandleNext();
  void Handle(WebSessionId id, Session& session, const Work& work);
  void SignIn(WebSessionId id, Session& session, const nlohmann::json& message);
  bool SendText(WebSessionId id, std::shared_ptr<const std::string> text);

  WebRequestHandler requests_;
  Logger& log_;
  const WebLimits limits_;
  Post post_;
  Now now_;
  WebChannelHandlers handlers_;
  std::unordered_map<WebConnection*, std::weak_ptr<WebConnection>> connections_;
  ConnectionShare anonymous_;
  SourceTurns handshakeTurns_;
  SourceTurns requestTurns_;
  std::map<WebSessionId, Session> sessions_;
  size_t signedIn_ = 0;
  std::deque<Work> work_;
  bool handling_ = false;  // a HandleNext is posted
  // Posted tasks hold it weakly: the core may be gone by the time they run.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  WebSessionId nextId_ = 1;
  bool stopping_ = false;
};

}  // namespace talvero
