#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/web/web_reply.hpp"
#include "platform/web/web_sign_in.hpp"
#include "platform/web/web_target.hpp"

namespace talvero {

// Who may use the web UI. The Host header must name the address served, so a
// foreign DNS name rebound to it finds nothing; an Origin, when sent, must be
// this origin, so no other site's page can post to it or open its WebSocket.
//
// The page's files are served to any request that passes those two checks:
// they hold nothing of the receiver. What does (the channel, the host's data
// endpoints) needs a session: the channel signs in with its first message
// (WebSignIn), an endpoint is fetched by the page's script with
// "Authorization: Bearer <session>". No secret travels in a cookie.
class WebAccess {
 public:
  // authority: the served address as browsers write it, "127.0.0.1:33666";
  // secure: the pages are served over HTTPS.
  WebAccess(std::string authority, std::string token, bool secure = false);

  const std::string& Authority() const { return authority_; }
  const std::string& Origin() const { return origin_; }
  bool Secure() const { return secure_; }
  const std::string& Token() const { return signIn_.Token(); }
  WebSignIn& SignIn() { return signIn_; }
  const WebSignIn& SignIn() const { return signIn_; }

  // Empty when the request may go on; otherwise the refusal it gets instead.
  // signedIn: the request must also show a session.
  std::optional<WebReply> Check(const WebRequest& request, bool signedIn) const;

 private:
  bool HostServed(std::string_view host) const;
  bool OriginServed(std::string_view origin) const;

  std::string authority_;
  std::string authorityWithoutPort_;  // when the port is the scheme's own, browsers leave it out
  std::string origin_;
  bool secure_;
  WebSignIn signIn_;
};

}  // namespace talvero
