/*
 * Turns one parsed request into a reply: Handle runs Answer, which settles the outcome in a fixed
 * order (method, target, access, WebSocket path, then endpoints and files), and Secured stamps the
 * same security headers on whatever comes out, refusals included. The constructor keys the
 * embedded files by "/" plus their path and builds the Content-Security-Policy once from the
 * access's scheme and authority. AddGet fills a second map looked up by the same request path.
 */
#include "platform/web/web_request_handler.hpp"

#include "base/guard.hpp"

namespace talvero {

WebRequestHandler::WebRequestHandler(WebAccess access, std::span<const WebFile> files)
    : access_(std::move(access)) {
  for (const WebFile& file : files) {
    // Appended rather than "/" + path: g++ 12 at -O3 warns of an overlap there
    // that cannot happen.
    std::string served(1, '/');
    served += file.path;
    // emplace keeps the first file when two share a path.
    files_.emplace(std::move(served), file);
  }
  // 'self' stands for ws: of the same address only in newer browsers; the
  // channel's address is named as well.
  contentSecurityPolicy_ =
      "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
      "media-src 'self'; font-src 'self'; connect-src 'self' " +
      std::string(access_.Secure() ? "wss://" : "ws://") + access_.Authority() +
      "; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
}

void WebRequestHandler::AddGet(std::string path, WebGetHandler handler, WebGetAccess access) {
  getHandlers_.insert_or_assign(std::move(path), GetEndpoint{std::move(handler), access});
}

WebHandling WebRequestHandler::Handle(const WebRequest& request, Logger& log) const {
  WebHandling handling;
  // upgrade is set only on the 101 branch for the channel path, and the reply is still secured.
  handling.reply = Secured(Answer(request, log, handling.upgrade));
  return handling;
}

WebReply WebRequestHandler::Refusal(unsigned status, std::string_view text) const {
  return Secured(WebReply::Text(status, text));
}

WebReply WebRequestHandler::Answer(const WebRequest& request, Logger& log, bool& upgrade) const {
  const bool get = request.method == "GET";
  if (!get && request.method != "POST") {
    WebReply refused = WebReply::Text(405, "Only GET and POST are served.");
    refused.SetHeader("Allow", "GET, POST");
    return refused;
  }
  const std::optional<WebTarget> target = ParseWebTarget(request.target);
  if (!target) {
    return WebReply::Text(400, "The request target is not valid.");
  }
  const auto handler = getHandlers_.find(target->path);
  // Only a known endpoint added as SignedIn asks Check for a session; files, the channel and
  // unknown paths are checked as not signed in.
  const bool signedIn =
      handler != getHandlers_.end() && handler->second.access == WebGetAccess::SignedIn;
  // Access is checked before any path lookup answers, so a refused request gets no 404 that would
  // tell which paths exist.
  if (std::optional<WebReply> refused = access_.Check(request, signedIn)) {
    return std::move(*refused);
  }
  if (target->path == kChannelPath) {
    if (get && request.upgrade) {
      upgrade = true;
      return WebReply::Text(101, "Switching to the WebSocket.");
    }
    WebReply refused = WebReply::Text(426, "This address takes WebSocket connections only.");
    refused.SetHeader("Upgrade", "websocket");
    return refused;
  }
  // An upgrade asked on any other path is refused, even where a file or an endpoint lives.
  if (request.upgrade) {
    return WebReply::Text(404, "No WebSocket at this address.");
  }
  const std::string_view filePath =
      target->path == "/" ? std::string_view("/index.html") : std::string_view(target->path);
  const auto file = files_.find(filePath);
  // A POST to an unknown path gets 404, not 405.
  if (handler == getHandlers_.end() && file == files_.end()) {
    return WebReply::Text(404, "Not found.");
  }
  if (!get) {
    // Nothing here takes a POST yet; the host's endpoints and the files are GET only.
    WebReply refused = WebReply::Text(405, "Only GET is served at this address.");
    refused.SetHeader("Allow", "GET");
    return refused;
  }
  if (handler != getHandlers_.end()) {
    // If the handler throws, reply keeps this 500 text and Guarded reports the failure under the
    // path's name.
    WebReply reply = WebReply::Text(500, "The server failed to answer.");
    Guarded(log, "WebGet " + target->path, [&] { reply = handler->second.handler(*target); });
    return reply;
  }
  // The body is copied for each request so the embedded file stays as it is.
  return WebReply::Content(file->second.contentType, std::string(file->second.body));
}

WebReply WebRequestHandler::Secured(WebReply reply) const {
  // SetHeader replaces, so any of these headers an endpoint set itself is overwritten.
  reply.SetHeader("Content-Security-Policy", contentSecurityPolicy_);
  reply.SetHeader("X-Content-Type-Options", "nosniff");
  reply.SetHeader("X-Frame-Options", "DENY");
  reply.SetHeader("Referrer-Policy", "no-referrer");
  reply.SetHeader("Cache-Control", "no-store");
  return reply;
}

}  // namespace talvero
