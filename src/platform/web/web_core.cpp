/*
 * Holds what the web server shares on the event thread: the admitted connections and their places
 * in the anonymous share, the per-source turns for handshakes and requests, and the numbered
 * channel sessions. A page's messages go through Receive into one queue, and each posted
 * HandleNext handles one message from it. The first message of a session must sign it in; later
 * ones go to the host's message handler. Posted tasks check a weak handle on alive_, so they do
 * nothing once the core is gone. Stop clears the queues and closes every connection.
 */
#include "platform/web/web_core.hpp"

#include <exception>
#include <vector>

#include "base/guard.hpp"
#include "platform/web/web_channel_message.hpp"

namespace talvero {

WebCore::WebCore(WebRequestHandler requests, Logger& log, WebLimits limits, Post post, Now now)
    : requests_(std::move(requests)),
      log_(log),
      limits_(limits),
      post_(std::move(post)),
      now_(std::move(now)),
      anonymous_(limits.anonymousConnections, limits.anonymousPerSource),
      handshakeTurns_(limits.handshakesPerSource, limits.handshakes, post_, now_),
      requestTurns_(limits.requestsPerSource, limits.requests, post_, now_) {}

bool WebCore::Admit(const std::shared_ptr<WebConnection>& connection, const std::string& source) {
  if (stopping_) {
    return false;
  }
  // Only a weak reference is kept, keyed by address, so the core never keeps a connection alive;
  // Forget removes the entry.
  connections_.emplace(connection.get(), connection);
  anonymous_.Enter(*connection, source);
  return true;
}

void WebCore::AwaitHandshake(const std::string& source, SourceTurns::Turn start) {
  handshakeTurns_.Wait(source, std::move(start));
}

void WebCore::AwaitRequest(const std::string& source, SourceTurns::Turn handle) {
  requestTurns_.Wait(source, std::move(handle));
}

void WebCore::After(Duration delay, std::function<void()> task) {
  post_(delay, [alive = std::weak_ptr<bool>(alive_), task = std::move(task)] {
    if (!alive.expired()) {
      task();
    }
  });
}

void WebCore::Forget(WebConnection* connection) {
  anonymous_.Leave(*connection);
  connections_.erase(connection);
}

WebSessionId WebCore::OpenSession(const std::shared_ptr<WebChannelSession>& session,
                                  std::string peer) {
  const WebSessionId id = nextId_++;
  sessions_.emplace(id, Session{session, std::move(peer), false});
  return id;
}

std::string WebCore::ConnectionName(WebSessionId id) const {
  const auto found = sessions_.find(id);
  if (found == sessions_.end() || found->second.peer.empty()) {
    return std::to_string(id);
  }
  return std::to_string(id) + " from " + found->second.peer;
}

void WebCore::Receive(WebSessionId id, std::string text, bool isText) {
  if (stopping_) {
    return;
  }
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) {
    return;
  }
  // The session is locked here so the queued work keeps it alive. The pointer may already be null
  // if the page is gone.
  Work work{id, found->second.session.lock(), std::move(text), isText};
  // A sign-in costs next to nothing and has its deadline: it goes first, so a
  // flood of signed-in pages cannot keep the operator's next page out.
  if (found->second.signedIn) {
    work_.push_back(std::move(work));
  } else {
    work_.push_front(std::move(work));
  }
  PostHandleNext(Duration::zero());
}

void WebCore::PostHandleNext(Duration delay) {
  // At most one HandleNext is posted at a time. Later messages wait in work_ until the repost at
  // the end of HandleNext reaches them.
  if (handling_) {
    return;
  }
  handling_ = true;
  post_(delay, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired()) {
      HandleNext();
    }
  });
}

void WebCore::HandleNext() {
  handling_ = false;
  if (stopping_ || work_.empty()) {
    return;
  }
  const Work work = std::move(work_.front());
  work_.pop_front();
  const auto started = now_();
  // A session that closed while its message waited is skipped, and Handled is not called for it.
  if (const auto found = sessions_.find(work.id); found != sessions_.end()) {
    Handle(work.id, found->second, work);
    if (work.session) {
      work.session->Handled();
    }
  }
  if (!stopping_ && !work_.empty()) {
    // For example, a message whose handling took 4 ms makes the next posted HandleNext wait 4 ms.
    PostHandleNext(now_() - started);
  }
}

void WebCore::Handle(WebSessionId id, Session& session, const Work& work) {
  const ChannelMessage read =
      work.isText ? ReadChannelMessage(work.text) : ChannelMessage{nullptr, "binary"};
  // Before sign-in, every message goes to SignIn, whether binary, malformed or valid; a refused
  // read arrives there as a null message.
  if (!session.signedIn) {
    SignIn(id, session, read.message);
    return;
  }
  if (!work.isText) {
    Send(id, ChannelError("binary messages are not taken", nlohmann::json()));
    return;
  }
  if (!read.Ok()) {
    Send(id, ChannelError(read.error, nlohmann::json()));
    return;
  }
  if (!handlers_.message) {
    return;
  }
  // A handler's exception is logged and sent back as an error carrying the request's id, and
  // handling of the queue goes on.
  try {
    handlers_.message(id, read.message);
  } catch (const std::exception& e) {
    ReportFailure(log_, "WebChannel", e.what());
    Send(id, ChannelError(e.what(), read.message));
  } catch (...) {
    ReportFailure(log_, "WebChannel", "unknown failure");
    Send(id, ChannelError("unknown failure", read.message));
  }
}

void WebCore::SignIn(WebSessionId id, Session& session, const nlohmann::json& message) {
  const std::shared_ptr<WebChannelSession> channel = session.session.lock();
  if (!channel) {
    return;
  }
  WebSignIn::Result result = requests_.Access().SignIn().SignIn(message);
  // The limit is checked only after a sign-in succeeds. With signedInPages at 2 and two pages
  // already in, a third correct sign-in is turned into a refusal.
  if (result.session && signedIn_ >= limits_.signedInPages) {
    result = {std::nullopt, "Too many pages are open: close one of them first."};
  }
  if (!result.session) {
    channel->Send(std::make_shared<const std::string>(
        ChannelText({{"type", "signInRefused"}, {"text", result.refusal}})));
    channel->Close();
    return;
  }
  session.signedIn = true;
  ++signedIn_;
  // Once it leaves the anonymous share, the signed-in page can no longer be evicted to make room
  // for a newcomer.
  anonymous_.Leave(*channel);
  channel->SignedIn();
  channel->Send(std::make_shared<const std::string>(
      ChannelText({{"type", "signedIn"}, {"session", *result.session}})));
  if (handlers_.opened) {
    Guarded(log_, "WebChannel", [&] { handlers_.opened(id); });
  }
}

void WebCore::SessionClosed(WebSessionId id) {
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) {
    return;
  }
  const bool signedIn = found->second.signedIn;
  sessions_.erase(found);
  // Only signed-in sessions were counted and announced, so only they decrement signedIn_ and reach
  // the closed handler.
  if (!signedIn) {
    return;
  }
  --signedIn_;
  if (!stopping_ && handlers_.closed) {
    Guarded(log_, "WebChannel", [&] { handlers_.closed(id); });
  }
}

bool WebCore::Send(WebSessionId id, const nlohmann::json& message) {
  return SendText(id, std::make_shared<const std::string>(ChannelText(message)));
}

void WebCore::Broadcast(const nlohmann::json& message) {
  const auto text = std::make_shared<const std::string>(ChannelText(message));
  // The ids are gathered before any send, so sessions_ is not being walked while SendText runs;
  // all recipients share one text buffer.
  std::vector<WebSessionId> ids;
  ids.reserve(sessions_.size());
  for (const auto& [id, session] : sessions_) {
    if (session.signedIn) {
      ids.push_back(id);
    }
  }
  for (const WebSessionId id : ids) {
    SendText(id, text);
  }
}

bool WebCore::SendText(WebSessionId id, std::shared_ptr<const std::string> text) {
  const auto found = sessions_.find(id);
  if (found == sessions_.end() || !found->second.signedIn) {
    return false;
  }
  const std::shared_ptr<WebChannelSession> session = found->second.session.lock();
  return session && session->Send(std::move(text));
}

void WebCore::Stop() {
  if (stopping_) {
    return;
  }
  // The handlers stay: Stop may be called from inside one of them.
  stopping_ = true;
  work_.clear();
  handshakeTurns_.Clear();
  requestTurns_.Clear();
  // Strong references are taken first because a connection's Close may call Forget, as
  // HttpSession's does, and Forget erases from connections_ during the loop.
  std::vector<std::shared_ptr<WebConnection>> open;
  for (const auto& [raw, weak] : connections_) {
    if (auto connection = weak.lock()) {
      open.push_back(std::move(connection));
    }
  }
  for (const auto& connection : open) {
    connection->Close();
  }
}

}  // namespace talvero
