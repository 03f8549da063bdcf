#pragma once

#include <nlohmann/json_fwd.hpp>

#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace talvero {

// Who has signed in to the web UI. The access token is printed at start; a
// page trades it for a session secret of its own, which it keeps in its
// origin's storage and shows again when its channel reopens (a reload, the
// console turning into the monitor). Both live in this process only, so a
// token or a session of an earlier run is refused. Nothing here is ever put
// in a cookie: browsers send a host's cookies to every port of it.
class WebSignIn {
 public:
  // Sessions beyond this many push the oldest out.
  static constexpr size_t kMaxSessions = 256;

  explicit WebSignIn(std::string token);

  const std::string& Token() const { return token_; }

  struct Result {
    std::optional<std::string> session;  // the page's session secret once signed in
    std::string refusal;                 // why not, otherwise
  };
  // The first message of a page's channel: {"type": "signIn", "token": ...}
  // with the printed token, or {"type": "signIn", "session": ...} with a
  // secret it was given before in this run.
  Result SignIn(const nlohmann::json& message);

  // A session secret given in this run.
  bool Holds(std::string_view session) const;

 private:
  std::string token_;
  std::deque<std::string> sessions_;
};

}  // namespace talvero
