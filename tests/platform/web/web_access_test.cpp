/*
 * Tests WebAccess, which checks each HTTP request against the one host and origin it serves and,
 * where needed, a bearer session. Check returns nothing when it grants a request and a reply with
 * status 403 when it refuses one. It also tests WebSignIn, which trades the run's token for
 * sessions. A test gets a session by signing in with the token through the same WebAccess, using
 * Session.
 */
#include "platform/web/web_access.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace talvero {
namespace {

using nlohmann::json;

const std::string kToken(64, 'a');

struct Case {
  std::string_view name;
  WebRequest request;
  bool signedIn;    // the request needs a session
  unsigned status;  // 0: granted
};

// The defaults give a plain GET from the served host, with no origin, no authorization and no
// upgrade; each case overrides only what it tests.
WebRequest Request(std::string target, std::string host = "127.0.0.1:33666",
                   std::optional<std::string> origin = std::nullopt, std::string authorization = "",
                   bool upgrade = false, std::string method = "GET") {
  return {std::move(method), std::move(target),        std::move(host),
          std::move(origin), std::move(authorization), upgrade};
}

std::string Session(WebAccess& access) {
  // value() throws when the sign-in gives no session, which fails the test at once.
  return access.SignIn().SignIn({{"type", "signIn"}, {"token", kToken}}).session.value();
}

TEST(WebAccess, GrantsOnlyTheServedHostAndOriginAndASessionWhereOneIsNeeded) {
  WebAccess access("127.0.0.1:33666", kToken);
  const std::string bearer = "Bearer " + Session(access);
  const std::string origin = "http://127.0.0.1:33666";
  // Granted endpoint cases carry a real session. The refusals show that the raw token, a token in
  // the query, a cut session and another scheme are no session, and that host and origin must
  // match the served ones.
  const Case cases[] = {
      {"a file", Request("/"), false, 0},
      {"own origin", Request("/", "127.0.0.1:33666", origin), false, 0},
      {"origin letter case", Request("/", "127.0.0.1:33666", "HTTP://127.0.0.1:33666"), false, 0},
      {"upgrade", Request("/ws", "127.0.0.1:33666", origin, "", true), false, 0},
      {"endpoint with session", Request("/x", "127.0.0.1:33666", origin, bearer), true, 0},
      {"scheme letter case", Request("/x", "127.0.0.1:33666", origin, "bearer " + bearer.substr(7)),
       true, 0},
      {"endpoint without session", Request("/x"), true, 403},
      {"endpoint with the token", Request("/x", "127.0.0.1:33666", origin, "Bearer " + kToken),
       true, 403},
      {"endpoint with a token in the query", Request("/x?token=" + kToken), true, 403},
      {"session prefix", Request("/x", "127.0.0.1:33666", origin, bearer.substr(0, 20)), true, 403},
      {"other scheme", Request("/x", "127.0.0.1:33666", origin, "Basic " + bearer.substr(7)), true,
       403},
      {"rebound name", Request("/", "evil.example:33666"), false, 403},
      {"rebound name with session", Request("/x", "evil.example:33666", std::nullopt, bearer), true,
       403},
      {"other port in host", Request("/", "127.0.0.1:80"), false, 403},
      {"host without port", Request("/", "127.0.0.1"), false, 403},
      {"no host", Request("/", ""), false, 403},
      {"foreign origin", Request("/", "127.0.0.1:33666", "http://evil.example"), false, 403},
      {"other port as origin", Request("/ws", "127.0.0.1:33666", "http://127.0.0.1:8080", "", true),
       false, 403},
      {"https origin", Request("/", "127.0.0.1:33666", "https://127.0.0.1:33666"), false, 403},
      {"null origin", Request("/", "127.0.0.1:33666", "null"), false, 403},
      {"empty origin", Request("/", "127.0.0.1:33666", ""), false, 403},
      {"origin with path", Request("/", "127.0.0.1:33666", origin + "/"), false, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<WebReply> refused = access.Check(c.request, c.signedIn);
    // A refusal is compared by its status only; a granted request counts as 0.
    EXPECT_EQ(refused ? refused->status : 0u, c.status);
  }
}

TEST(WebAccess, OverHttpsTheOriginIsHttpsAndPort443MayBeLeftOut) {
  // The third argument serves over https, so the origin takes the https scheme.
  const WebAccess access("ui.example:443", kToken, true);
  EXPECT_EQ(access.Origin(), "https://ui.example:443");
  // Host and origin without a port count as port 443 here, and letter case in the host does not
  // matter.
  EXPECT_FALSE(access.Check(Request("/", "ui.example", "https://ui.example"), false));
  EXPECT_FALSE(access.Check(Request("/", "ui.example:443", "https://UI.example:443"), false));
  // An http origin is refused even though the host matches.
  EXPECT_TRUE(access.Check(Request("/", "ui.example", "http://ui.example"), false));
}

TEST(WebAccess, PortEightyMayBeLeftOutOfHostAndOrigin) {
  const WebAccess access("ui.example:80", kToken);
  EXPECT_FALSE(access.Check(Request("/", "ui.example", "http://ui.example"), false));
  EXPECT_FALSE(access.Check(Request("/", "UI.example:80", "http://ui.example:80"), false));
  // Only port 80 may be left out; 8080 is another port.
  EXPECT_TRUE(access.Check(Request("/", "ui.example:8080"), false));
}

TEST(WebSignIn, TheTokenIsTradedForASessionThatSignsInAgainAndNothingElseDoes) {
  WebSignIn signIn(kToken);
  const WebSignIn::Result first = signIn.SignIn({{"type", "signIn"}, {"token", kToken}});
  ASSERT_TRUE(first.session);
  // A new session has 64 characters like the token but is never the token itself.
  EXPECT_EQ(first.session->size(), 64u);
  EXPECT_NE(*first.session, kToken);
  EXPECT_TRUE(signIn.Holds(*first.session));

  // Each trade gives a session of its own; a session signs in again (a reload).
  const WebSignIn::Result second = signIn.SignIn({{"type", "signIn"}, {"token", kToken}});
  ASSERT_TRUE(second.session);
  EXPECT_NE(*second.session, *first.session);
  // Signing in with a session hands back that same session rather than a new one.
  EXPECT_EQ(signIn.SignIn({{"type", "signIn"}, {"session", *first.session}}).session,
            first.session);

  // Another run's token and session are no secrets of this one.
  WebSignIn nextRun(std::string(64, 'b'));
  // Each of these must give no session and a refusal text. They are another WebSignIn's token and
  // session, a shortened token, a token that is not text, no credential, the wrong type, a null
  // value and an array.
  const json refused[] = {
      {{"type", "signIn"}, {"token", std::string(64, 'b')}},
      {{"type", "signIn"},
       {"session", *nextRun.SignIn({{"type", "signIn"}, {"token", std::string(64, 'b')}}).session}},
      {{"type", "signIn"}, {"token", kToken.substr(1)}},
      {{"type", "signIn"}, {"token", 7}},
      {{"type", "signIn"}},
      {{"type", "rows"}, {"token", kToken}},
      json(),
      json::array({"signIn", kToken}),
  };
  for (const json& message : refused) {
    SCOPED_TRACE(message.dump());
    const WebSignIn::Result result = signIn.SignIn(message);
    EXPECT_FALSE(result.session);
    EXPECT_FALSE(result.refusal.empty());
  }
}

TEST(WebSignIn, SessionsBeyondTheLimitPushTheOldestOut) {
  WebSignIn signIn(kToken);
  const std::string oldest = *signIn.SignIn({{"type", "signIn"}, {"token", kToken}}).session;
  std::string newest;
  // kMaxSessions further sign-ins after the first push the first session out, while the newest one
  // stays.
  for (size_t i = 0; i < WebSignIn::kMaxSessions; ++i) {
    newest = *signIn.SignIn({{"type", "signIn"}, {"token", kToken}}).session;
  }
  EXPECT_FALSE(signIn.Holds(oldest));
  EXPECT_TRUE(signIn.Holds(newest));
}

}  // namespace
}  // namespace talvero
