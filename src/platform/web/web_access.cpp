/*
 * Decides whether a web request may go on. The Host must name the served authority, or that
 * authority without the scheme's default port, and any Origin must be the served origin. When a
 * session is asked for, the Authorization header must also carry a Bearer secret that the sign-in
 * holds. Hosts and schemes are compared ignoring ASCII case.
 */
#include "platform/web/web_access.hpp"

#include <algorithm>
#include <cctype>

namespace talvero {
namespace {

// Equal only when both have the same length and match letter by letter ignoring case: "LOCALHOST"
// equals "localhost", but "localhost" does not equal "localhost:80".
bool SameText(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// The secret of "Bearer <secret>"; empty for any other scheme.
std::string_view BearerOf(std::string_view authorization) {
  constexpr std::string_view kScheme = "Bearer ";
  authorization = Trimmed(authorization);
  // After trimming, "Bearer " alone is six characters long and fails the length test, so it yields
  // no secret. "bearer abc" passes, since the scheme's case is ignored.
  if (authorization.size() <= kScheme.size() ||
      !SameText(authorization.substr(0, kScheme.size()), kScheme)) {
    return {};
  }
  return Trimmed(authorization.substr(kScheme.size()));
}

}  // namespace

WebAccess::WebAccess(std::string authority, std::string token, bool secure)
    : authority_(std::move(authority)), secure_(secure), signIn_(std::move(token)) {
  const size_t colon = authority_.rfind(':');
  const std::string_view defaultPort = secure_ ? "443" : "80";
  if (colon != std::string::npos && std::string_view(authority_).substr(colon + 1) == defaultPort) {
    authorityWithoutPort_ = authority_.substr(0, colon);
  }
  origin_ = (secure_ ? "https://" : "http://") + authority_;
}

bool WebAccess::HostServed(std::string_view host) const {
  return !host.empty() && (SameText(host, authority_) || (!authorityWithoutPort_.empty() &&
                                                          SameText(host, authorityWithoutPort_)));
}

bool WebAccess::OriginServed(std::string_view origin) const {
  const std::string_view scheme = secure_ ? "https://" : "http://";
  return origin.size() > scheme.size() && SameText(origin.substr(0, scheme.size()), scheme) &&
         HostServed(origin.substr(scheme.size()));
}

std::optional<WebReply> WebAccess::Check(const WebRequest& request, bool signedIn) const {
  if (!HostServed(request.host)) {
    return WebReply::Text(403, "This address is not served here.");
  }
  // An Origin header that is present but empty, or holds only a scheme, fails the length test in
  // OriginServed and is refused.
  if (request.origin && !OriginServed(*request.origin)) {
    return WebReply::Text(403, "Requests from other sites are refused.");
  }
  if (signedIn) {
    const std::string_view session = BearerOf(request.authorization);
    if (session.empty() || !signIn_.Holds(session)) {
      return WebReply::Text(403, "Sign in on the page first.");
    }
  }
  return std::nullopt;
}

}  // namespace talvero
