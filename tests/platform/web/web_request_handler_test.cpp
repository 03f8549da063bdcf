/*
 * Drives WebRequestHandler directly, with no sockets. Each request is a struct built in Handle,
 * and the handler answers with a WebHandling holding the reply and whether to upgrade. The fixture
 * serves three small in-memory files and signs in once with the token to obtain a session. Handle
 * sends that session as the bearer unless a test passes its own authorization. The tests pin down
 * routing, the refusal statuses, the headers every reply carries, and which endpoints need a
 * session.
 */
#include "platform/web/web_request_handler.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/recording_logger.hpp"

namespace talvero {
namespace {

using testing::RecordingLogger;

// The access token the handler is built with; its 64 characters let tests search reply headers for
// any trace of it.
const std::string kToken(64, 'c');

// The WAV body holds zero bytes, so its length is given explicitly; a plain literal would stop at
// the first zero.
const WebFile kFiles[] = {
    {"index.html", "text/html; charset=utf-8", "<!DOCTYPE html><title>t</title>"},
    {"app.js", "text/javascript; charset=utf-8", "'use strict';"},
    {"sounds/0.wav", "audio/wav", std::string_view("RIFF\0\0\0\0WAVE", 12)},
};

class WebRequestHandlerTest : public ::testing::Test {
 protected:
  // An empty authorization string is passed through as is and means no credentials, while nullopt
  // means the fixture's session bearer.
  WebHandling Handle(std::string method, std::string target, bool upgrade = false,
                     std::optional<std::string> authorization = std::nullopt) {
    return handler.Handle({std::move(method), std::move(target), "127.0.0.1:40000", std::nullopt,
                           authorization.value_or(bearer), upgrade},
                          log);
  }
  WebReply Get(std::string target) { return Handle("GET", std::move(target)).reply; }

  // Must stay declared before bearer. Members initialise in declaration order, and bearer's
  // initializer calls handler.Access().
  WebRequestHandler handler{WebAccess("127.0.0.1:40000", kToken), kFiles};
  // value() throws if the sign-in gave no session, failing every fixture test at construction.
  // Endpoints accept this session, not the raw token.
  const std::string bearer =
      "Bearer " +
      handler.Access().SignIn().SignIn({{"type", "signIn"}, {"token", kToken}}).session.value();
  RecordingLogger log;
};

TEST_F(WebRequestHandlerTest, ServesTheEmbeddedFilesWithTheirTypes) {
  // Both "/" and "/index.html" resolve to index.html, and the query is dropped before lookup, so
  // "/app.js?v=2" still finds app.js.
  const std::tuple<std::string, std::string, std::string_view> cases[] = {
      {"/", "text/html; charset=utf-8", kFiles[0].body},
      {"/index.html", "text/html; charset=utf-8", kFiles[0].body},
      {"/app.js?v=2", "text/javascript; charset=utf-8", kFiles[1].body},
      {"/sounds/0.wav", "audio/wav", kFiles[2].body},
  };
  for (const auto& [target, type, body] : cases) {
    SCOPED_TRACE(target);
    const WebReply reply = Get(target);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.Header("Content-Type"), type);
    EXPECT_EQ(reply.body, body);
  }
}

TEST_F(WebRequestHandlerTest, EveryReplyCarriesTheSecurityHeaders) {
  handler.AddGet("/fails", [](const WebTarget&) -> WebReply { throw std::runtime_error("x"); });
  // One reply from each path: a file, a 404, a 400 for traversal, a 500 from a throwing endpoint,
  // a 405, a request without credentials, a 426 for /ws without upgrade, and a refusal built
  // directly.
  for (const WebReply& reply : {Get("/"), Get("/missing"), Get("/../x"), Get("/fails"),
                                Handle("PUT", "/").reply, Handle("GET", "/", false, "").reply,
                                Handle("GET", "/ws").reply, handler.Refusal(431, "too large")}) {
    SCOPED_TRACE(reply.status);
    const std::string csp(reply.Header("Content-Security-Policy").value_or(""));
    EXPECT_NE(csp.find("default-src 'none'"), std::string::npos);
    EXPECT_NE(csp.find("script-src 'self'"), std::string::npos);
    EXPECT_NE(csp.find("connect-src 'self' ws://127.0.0.1:40000;"), std::string::npos);
    EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos);
    // No directive may carry any keyword containing "unsafe".
    EXPECT_EQ(csp.find("unsafe"), std::string::npos);
    EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(reply.Header("Cache-Control"), "no-store");
    EXPECT_EQ(reply.Header("Referrer-Policy"), "no-referrer");
  }
}

// Methods are case-sensitive ("get" is 405) and only GET and POST exist. Absolute-form targets and
// ".." segments are 400, and a trailing slash is not stripped. /ws without an upgrade is 426
// whatever the method, while an upgrade to any other path is just a 404.
TEST_F(WebRequestHandlerTest, RefusesWhatItDoesNotServe) {
  const struct {
    std::string method;
    std::string target;
    bool upgrade;
    unsigned status;
  } cases[] = {
      {"GET", "/missing.html", false, 404},
      {"GET", "/sounds/9.wav", false, 404},
      {"GET", "/index.html/", false, 404},
      {"GET", "/sounds/../index.html", false, 400},
      {"GET", "http://127.0.0.1:40000/", false, 400},
      {"PUT", "/", false, 405},
      {"DELETE", "/", false, 405},
      {"HEAD", "/", false, 405},
      {"OPTIONS", "*", false, 405},
      {"get", "/", false, 405},
      {"POST", "/", false, 405},
      {"POST", "/nothing", false, 404},
      {"GET", "/ws", false, 426},
      {"GET", "/index.html", true, 404},
      {"POST", "/ws", true, 426},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const WebHandling handling = Handle(c.method, c.target, c.upgrade);
    // A refusal never upgrades, even when the request asked to.
    EXPECT_FALSE(handling.upgrade);
    EXPECT_EQ(handling.reply.status, c.status);
  }
  // The 405 advertises the two methods the handler accepts.
  EXPECT_EQ(Handle("PUT", "/").reply.Header("Allow"), "GET, POST");
}

TEST_F(WebRequestHandlerTest, FilesAndTheChannelsHandshakeNeedNoSecret) {
  // The channel signs in with its first message; the files hold nothing of the receiver.
  EXPECT_TRUE(Handle("GET", "/ws", true, "").upgrade);
  EXPECT_EQ(Handle("GET", "/app.js", false, "").reply.status, 200u);
  EXPECT_EQ(Handle("GET", "/", false, "").reply.status, 200u);
  for (const WebReply& reply : {Get("/"), Handle("GET", "/ws", true, "").reply}) {
    // No header may set a cookie or contain the token.
    for (const auto& [name, value] : reply.headers) {
      EXPECT_NE(name, "Set-Cookie");
      EXPECT_EQ(value.find(kToken), std::string::npos) << name;
    }
  }
}

TEST_F(WebRequestHandlerTest, HostEndpointsGetTheQueryAndTheirFailuresAreReported) {
  // The filename comes from the decoded query, so "All%20msg.log" becomes "All msg.log".
  handler.AddGet("/log.txt", [](const WebTarget& target) {
    return WebReply::Attachment("text/plain; charset=utf-8", target.Query("name").value_or(""),
                                "lines\n");
  });
  handler.AddGet("/fails",
                 [](const WebTarget&) -> WebReply { throw std::runtime_error("file gone"); });

  const WebReply file = Get("/log.txt?name=All%20msg.log");
  EXPECT_EQ(file.status, 200u);
  EXPECT_EQ(file.body, "lines\n");
  EXPECT_EQ(file.Header("Content-Disposition"), "attachment; filename=\"All msg.log\"");

  // A name cannot break out of the header's quotes nor name a folder.
  EXPECT_EQ(Get("/log.txt?name=%22..%2F%0D%0Ax").Header("Content-Disposition"),
            "attachment; filename=\"_..___x\"");

  // A throwing endpoint becomes a 500 and one error logged under "WebGet" plus its path; the
  // exception does not escape Handle.
  EXPECT_EQ(Get("/fails").status, 500u);
  EXPECT_EQ(log.ErrNames(), std::vector<std::string>{"WebGet /fails"});
  // Endpoints added with AddGet need a session by default, so no credentials and the raw token
  // both get 403.
  EXPECT_EQ(Handle("GET", "/log.txt", false, "").reply.status, 403u);
  EXPECT_EQ(Handle("GET", "/log.txt", false, "Bearer " + kToken).reply.status, 403u);
  // Endpoints answer GET only; a POST to one is a 405 and never calls it.
  EXPECT_EQ(Handle("POST", "/log.txt").reply.status, 405u);

  // WebGetAccess::Public lifts the session check for this one endpoint.
  handler.AddGet(
      "/open", [](const WebTarget&) { return WebReply::Text(200, "open"); }, WebGetAccess::Public);
  EXPECT_EQ(Handle("GET", "/open", false, "").reply.status, 200u);
}

TEST(WebRequestHandler, OverHttpsThePageMayConnectOnlyBackOverWss) {
  RecordingLogger log;
  WebRequestHandler handler(WebAccess("ui.example:8443", kToken, true), kFiles);
  const WebReply reply =
      handler.Handle({"GET", "/", "ui.example:8443", std::nullopt, "", false}, log).reply;
  EXPECT_EQ(reply.status, 200u);
  const std::string csp(reply.Header("Content-Security-Policy").value_or(""));
  EXPECT_NE(csp.find("connect-src 'self' wss://ui.example:8443;"), std::string::npos);
}

TEST_F(WebRequestHandlerTest, AnEndpointMayStandInForAFile) {
  // An endpoint registered at a file's path wins over the embedded file; Text appends a newline,
  // hence "live\n".
  handler.AddGet("/index.html", [](const WebTarget&) { return WebReply::Text(200, "live"); });
  EXPECT_EQ(Get("/index.html").body, "live\n");
}

}  // namespace
}  // namespace talvero
