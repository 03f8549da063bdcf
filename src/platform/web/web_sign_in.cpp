/*
 * Checks a page's first channel message and hands out session secrets: a held session is accepted
 * as is, the printed token buys a new secret, and anything else gets a refusal text. Secrets sit
 * in a deque, oldest first.
 */
#include "platform/web/web_sign_in.hpp"

#include <nlohmann/json.hpp>

#include "platform/web/web_token.hpp"

namespace talvero {
namespace {

std::string StringField(const nlohmann::json& message, const char* key) {
  // A non-object message, or a missing or non-string field, reads as empty, so a numeric token
  // counts as absent.
  if (!message.is_object()) {
    return {};
  }
  const auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

WebSignIn::WebSignIn(std::string token) : token_(std::move(token)) {}

WebSignIn::Result WebSignIn::SignIn(const nlohmann::json& message) {
  if (StringField(message, "type") != "signIn") {
    return {std::nullopt, "Sign in first."};
  }
  const std::string session = StringField(message, "session");
  // A held session is tried before any token, so it comes back unchanged and no new secret is
  // made.
  if (!session.empty() && Holds(session)) {
    return {session, {}};
  }
  const std::string token = StringField(message, "token");
  if (!token.empty() && SameSecret(token, token_)) {
    // At kMaxSessions the oldest secret goes first, and that page must sign in with the token
    // again.
    if (sessions_.size() >= kMaxSessions) {
      sessions_.pop_front();
    }
    sessions_.push_back(NewAccessToken());
    return {sessions_.back(), {}};
  }
  if (token.empty() && session.empty()) {
    return {std::nullopt, "Open the address with the access token that Talvero printed at start."};
  }
  return {std::nullopt,
          "The access token is not valid for this run of Talvero: open the address it printed "
          "at its last start."};
}

bool WebSignIn::Holds(std::string_view session) const {
  bool found = false;
  // Every secret is compared, so the time taken does not tell how many matched.
  for (const std::string& held : sessions_) {
    // SameSecret stands left of || so it runs for every held secret, even after a match.
    found = SameSecret(session, held) || found;
  }
  return found;
}

}  // namespace talvero
