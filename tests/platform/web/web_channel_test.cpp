/*
 * Tests WebCore's page channel without sockets. RecordingSession keeps what would have been sent
 * and whether the session was closed. PostedTasks holds the tasks WebCore posts to its loop, so
 * the test decides when they run. A page is admitted and given a session id, and its first message
 * must sign it in. Each received message is handled by a posted task, not inside Receive, and only
 * a signed-in page's messages reach the handlers the fixture sets.
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/web/web_channel_message.hpp"
#include "platform/web/web_core.hpp"
#include "support/recording_logger.hpp"

namespace talvero {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::RecordingLogger;

const std::string kToken(64, 'e');

// A page's session without a socket: keeps what is sent to it.
class RecordingSession final : public WebChannelSession {
 public:
  // Returns false once closed, as a session whose socket is gone would; otherwise it parses the
  // text back, so tests compare JSON values rather than strings.
  bool Send(std::shared_ptr<const std::string> text) override {
    if (closed) {
      return false;
    }
    sent.push_back(json::parse(*text));
    return true;
  }
  void Close() override { closed = true; }
  void SignedIn() override { signedIn = true; }
  // Counts how often WebCore reports one of this page's messages as handled.
  void Handled() override { ++handled; }

  std::vector<json> sent;
  bool closed = false;
  bool signedIn = false;
  int handled = 0;
};

// The loop's posted tasks, run when the test says.
struct PostedTasks {
  // Tasks posted by a running task also run within this call, so Run returns only when none are
  // left.
  void Run() {
    while (!tasks.empty()) {
      RunOne();
    }
  }
  void RunOne() {
    // The task is taken out of the list before it runs, so a task that posts another leaves this
    // one untouched.
    auto task = std::move(tasks.front());
    tasks.erase(tasks.begin());
    task();
  }
  WebCore::Post Post() {
    // Records each delay in the order of posting but does not wait for it; tests read delays to
    // see how WebCore paces its work.
    return [this](WebCore::Duration delay, std::function<void()> task) {
      tasks.push_back(std::move(task));
      delays.push_back(delay);
    };
  }
  std::vector<std::function<void()>> tasks;
  std::vector<WebCore::Duration> delays;
};

class WebChannelTest : public ::testing::Test {
 protected:
  WebChannelTest() {
    // The message handler throws for type fail and, through at, for a missing or non-integer row,
    // so tests can see both kinds of failure reported.
    core.SetHandlers({
        .opened = [this](WebSessionId id) { events.push_back("opened " + std::to_string(id)); },
        .message =
            [this](WebSessionId id, const json& message) {
              if (message["type"] == "fail") {
                throw std::runtime_error("handler failed");
              }
              // A handler reads the fields it needs; a wrong shape throws.
              const int row = message.at("row").get<int>();
              events.push_back("message " + std::to_string(id) + " row " + std::to_string(row));
            },
        .closed = [this](WebSessionId id) { events.push_back("closed " + std::to_string(id)); },
    });
  }

  // A page with its channel open, not signed in yet.
  WebSessionId Connect(const std::shared_ptr<RecordingSession>& session, WebCore& into) {
    // Admit takes the remote address. OpenSession gives the id, and its address with port appears
    // in the connection's name.
    into.Admit(session, "127.0.0.1");
    return into.OpenSession(session, "127.0.0.1:5000");
  }

  void Deliver(WebSessionId id, const std::string& text, bool isText = true) {
    core.Receive(id, text, isText);
    // Running the posted tasks here finishes each delivery before the test checks anything.
    posted.Run();
  }

  // A page with its channel open and signed in with the token.
  WebSessionId Open(const std::shared_ptr<RecordingSession>& session) {
    const WebSessionId id = Connect(session, core);
    Deliver(id, json{{"type", "signIn"}, {"token", kToken}}.dump());
    // The signedIn reply is checked and then dropped, so tests see only what follows it.
    EXPECT_EQ(session->sent.at(0)["type"], "signedIn");
    session->sent.clear();
    return id;
  }

  RecordingLogger log;
  PostedTasks posted;
  // posted is declared before core, so the post function it hands out refers to a member that
  // already exists.
  WebCore core{WebRequestHandler(WebAccess("127.0.0.1:1", kToken), {}), log, WebLimits{},
               posted.Post()};
  std::vector<std::string> events;
};

TEST_F(WebChannelTest, BadMessagesAreAnsweredWithAnErrorAndReachNoHandler) {
  const auto page = std::make_shared<RecordingSession>();
  const WebSessionId id = Open(page);
  // Each case must bring exactly one error reply. 33 nested arrays at the top, or 40 inside an
  // object, are nested too deeply, and the type must be a non-empty string.
  const std::pair<std::string, std::string> cases[] = {
      {"", "message is not JSON"},
      {"{", "message is not JSON"},
      {"{\"type\":\"x\"} trailing", "message is not JSON"},
      {"\xff\xfe", "message is not JSON"},
      {"{\"type\":\"\xc3\x28\"}", "message is not JSON"},
      {"[1,2]", "message is not a JSON object"},
      {"\"text\"", "message is not a JSON object"},
      {"42", "message is not a JSON object"},
      {"{}", "message has no \"type\" text"},
      {"{\"type\":7}", "message has no \"type\" text"},
      {"{\"type\":\"\"}", "message has no \"type\" text"},
      {"{\"type\":null}", "message has no \"type\" text"},
      {std::string(33, '[') + std::string(33, ']'), "message nested too deeply"},
      {"{\"type\":\"x\",\"a\":" + std::string(40, '[') + std::string(40, ']') + "}",
       "message nested too deeply"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    page->sent.clear();
    Deliver(id, text);
    ASSERT_EQ(page->sent.size(), 1u);
    EXPECT_EQ(page->sent[0], (json{{"type", "error"}, {"error", error}}));
  }
  // A binary frame is refused even when its body is well formed.
  Deliver(id, "{\"type\":\"x\",\"row\":1}", false);
  EXPECT_EQ(page->sent.back(),
            (json{{"type", "error"}, {"error", "binary messages are not taken"}}));
  // Only the sign-in's opened event: no bad message reached the message handler, and none was
  // logged.
  EXPECT_EQ(events, std::vector<std::string>{"opened 1"});
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(WebChannelTest, BracketsInsideStringsDoNotCountAsNesting) {
  const auto page = std::make_shared<RecordingSession>();
  const WebSessionId id = Open(page);
  // 100 opening brackets and an escaped quote inside a string value. Nesting counts only outside
  // strings, so the message passes and its row reaches the handler.
  const std::string deepText =
      "{\"type\":\"t\",\"row\":3,\"s\":\"" + std::string(100, '[') + "\\\"[\"}";
  Deliver(id, deepText);
  EXPECT_TRUE(page->sent.empty());
  EXPECT_EQ(events.back(), "message 1 row 3");
}

TEST_F(WebChannelTest, AFailingHandlerIsReportedAndAnsweredWithTheRequestsId) {
  const auto page = std::make_shared<RecordingSession>();
  const WebSessionId id = Open(page);
  // The first handler throws on purpose; the second throws inside get, since row is text.
  Deliver(id, R"({"type":"fail","id":17})");
  Deliver(id, R"({"type":"select","id":"a","row":"not a number"})");
  ASSERT_EQ(page->sent.size(), 2u);
  // The error reply echoes the request's id and type, and each failure is logged as an error under
  // WebChannel.
  EXPECT_EQ(
      page->sent[0],
      (json{{"type", "error"}, {"error", "handler failed"}, {"id", 17}, {"request", "fail"}}));
  EXPECT_EQ(page->sent[1]["id"], "a");
  EXPECT_EQ(page->sent[1]["request"], "select");
  EXPECT_EQ(log.ErrNames(), (std::vector<std::string>{"WebChannel", "WebChannel"}));
}

TEST_F(WebChannelTest, SendReachesOnePageAndBroadcastEveryPage) {
  const auto first = std::make_shared<RecordingSession>();
  const auto second = std::make_shared<RecordingSession>();
  const WebSessionId one = Open(first);
  const WebSessionId two = Open(second);
  const auto anonymous = std::make_shared<RecordingSession>();
  // Connected but not signed in, so it is no session and receives nothing.
  const WebSessionId three = Connect(anonymous, core);
  Deliver(two, R"({"type":"select","row":5})");
  EXPECT_EQ(events, (std::vector<std::string>{"opened 1", "opened 2", "message 2 row 5"}));

  EXPECT_TRUE(core.Send(one, {{"type", "only"}}));
  core.Broadcast({{"type", "all"}});
  EXPECT_EQ(first->sent, (std::vector<json>{{{"type", "only"}}, {{"type", "all"}}}));
  EXPECT_EQ(second->sent, (std::vector<json>{{{"type", "all"}}}));
  // A page that has not signed in hears nothing of the receiver.
  EXPECT_FALSE(core.Send(three, {{"type", "only"}}));
  EXPECT_TRUE(anonymous->sent.empty());
  // Only signed-in pages count as sessions.
  EXPECT_EQ(core.SessionCount(), 2u);

  core.SessionClosed(one);
  EXPECT_EQ(events.back(), "closed 1");
  // Sending to a closed id fails rather than reaching another page.
  EXPECT_FALSE(core.Send(one, {{"type", "late"}}));
  EXPECT_EQ(core.SessionCount(), 1u);
}

TEST_F(WebChannelTest, StopClosesEveryConnectionAndCallsNoHandlerAfterwards) {
  const auto page = std::make_shared<RecordingSession>();
  const WebSessionId id = Open(page);
  // Stop closes the page; the delivery and SessionClosed after it must call no handler.
  core.Stop();
  EXPECT_TRUE(page->closed);
  Deliver(id, R"({"type":"select","row":1})");
  core.SessionClosed(id);
  EXPECT_EQ(events, std::vector<std::string>{"opened 1"});
  EXPECT_FALSE(core.Admit(std::make_shared<RecordingSession>(), "127.0.0.1"));
}

TEST_F(WebChannelTest, StopMayBeCalledFromInsideAHandler) {
  // The message handler stops the core from inside its own call; the closed handler must not run
  // afterwards, not even on SessionClosed.
  core.SetHandlers({.opened = {},
                    .message = [this](WebSessionId, const json&) { core.Stop(); },
                    .closed = [this](WebSessionId) { events.push_back("closed"); }});
  const auto page = std::make_shared<RecordingSession>();
  const WebSessionId id = Open(page);
  Deliver(id, R"({"type":"close"})");
  EXPECT_TRUE(page->closed);
  core.SessionClosed(id);
  EXPECT_TRUE(events.empty());
}

TEST_F(WebChannelTest, TheFirstMessageMustSignInOrThePageIsClosedUnheard) {
  // Each refusal sends one signInRefused with text, closes the page and leaves it not signed in,
  // without calling opened.
  const std::pair<std::string, std::string> refused[] = {
      {"not a sign-in", R"({"type":"select","row":1})"},
      {"wrong token", json{{"type", "signIn"}, {"token", std::string(64, 'f')}}.dump()},
      {"unknown session", json{{"type", "signIn"}, {"session", std::string(64, 'f')}}.dump()},
      {"nothing to show", R"({"type":"signIn"})"},
      {"not JSON", "{"},
  };
  for (const auto& [name, text] : refused) {
    SCOPED_TRACE(name);
    const auto page = std::make_shared<RecordingSession>();
    const WebSessionId id = Connect(page, core);
    Deliver(id, text);
    ASSERT_EQ(page->sent.size(), 1u);
    EXPECT_EQ(page->sent[0]["type"], "signInRefused");
    EXPECT_FALSE(page->sent[0]["text"].get<std::string>().empty());
    EXPECT_TRUE(page->closed);
    EXPECT_FALSE(page->signedIn);
    // Reported as closed so that the core drops the page before the next case.
    core.SessionClosed(id);
  }
  const auto binary = std::make_shared<RecordingSession>();
  // A binary first message also closes the page.
  Deliver(Connect(binary, core), R"({"type":"signIn"})", false);
  EXPECT_TRUE(binary->closed);
  EXPECT_TRUE(events.empty());
  // None of the refused pages ever counted as a session.
  EXPECT_EQ(core.SessionCount(), 0u);
}

TEST_F(WebChannelTest, ATradedTokenGivesASessionThatSignsInAgain) {
  const auto page = std::make_shared<RecordingSession>();
  const WebSessionId id = Connect(page, core);
  Deliver(id, json{{"type", "signIn"}, {"token", kToken}}.dump());
  ASSERT_EQ(page->sent.size(), 1u);
  // The reply carries a new session of 64 characters that differs from the token.
  const std::string session = page->sent[0]["session"].get<std::string>();
  EXPECT_EQ(session.size(), 64u);
  EXPECT_NE(session, kToken);
  EXPECT_TRUE(page->signedIn);
  EXPECT_EQ(events, std::vector<std::string>{"opened 1"});

  // The reloaded page shows its session and nothing else.
  const auto reloaded = std::make_shared<RecordingSession>();
  const WebSessionId again = Connect(reloaded, core);
  // Signs in with the session alone; the reply hands back that same session and the page gets the
  // next id, 2.
  Deliver(again, json{{"type", "signIn"}, {"session", session}}.dump());
  EXPECT_EQ(reloaded->sent.at(0), (json{{"type", "signedIn"}, {"session", session}}));
  EXPECT_EQ(events.back(), "opened 2");
  EXPECT_EQ(core.ConnectionName(again), "2 from 127.0.0.1:5000");
}

TEST_F(WebChannelTest, PagesMessagesAreHandledOnePerTurnOfTheLoop) {
  const auto first = std::make_shared<RecordingSession>();
  const auto second = std::make_shared<RecordingSession>();
  const WebSessionId one = Open(first);
  const WebSessionId two = Open(second);
  const int handledBefore = first->handled;
  core.Receive(one, R"({"type":"select","row":1})", true);
  core.Receive(two, R"({"type":"select","row":2})", true);
  // Nothing runs inside Receive, and one task stands for both.
  EXPECT_EQ(events.size(), 2u);
  // Both messages share one posted task, which handles one message and then posts again for the
  // next.
  ASSERT_EQ(posted.tasks.size(), 1u);
  posted.RunOne();
  EXPECT_EQ(events.back(), "message 1 row 1");
  EXPECT_EQ(first->handled, handledBefore + 1);
  // The other waits for the next turn, after whatever the loop has ready.
  ASSERT_EQ(posted.tasks.size(), 1u);
  posted.RunOne();
  EXPECT_EQ(events.back(), "message 2 row 2");
  EXPECT_TRUE(posted.tasks.empty());
}

TEST_F(WebChannelTest, AfterAPagesMessageTheNextWaitsAsLongAsItTook) {
  // A clock that starts at zero and moves only in the handler, by 7 ms per message.
  auto clock = std::chrono::steady_clock::time_point{};
  WebCore timed(WebRequestHandler(WebAccess("127.0.0.1:1", kToken), {}), log, WebLimits{},
                posted.Post(), [&] { return clock; });
  timed.SetHandlers(
      {.opened = {}, .message = [&](WebSessionId, const json&) { clock += 7ms; }, .closed = {}});
  const auto page = std::make_shared<RecordingSession>();
  const WebSessionId id = Connect(page, timed);
  timed.Receive(id, json{{"type", "signIn"}, {"token", kToken}}.dump(), true);
  posted.Run();
  // The sign-in's posts are cleared so that only the three selects are counted.
  posted.delays.clear();
  // Three messages are queued before any of them runs.
  for (int i = 0; i < 3; ++i) {
    timed.Receive(id, R"({"type":"select"})", true);
  }
  posted.Run();
  // The first goes at once; each later one waits for the time the one before took.
  EXPECT_EQ(posted.delays, (std::vector<WebCore::Duration>{0ms, 7ms, 7ms}));
}

TEST_F(WebChannelTest, ASignInGoesBeforeTheMessagesOfSignedInPages) {
  const auto busy = std::make_shared<RecordingSession>();
  const WebSessionId busyId = Open(busy);
  const auto next = std::make_shared<RecordingSession>();
  const WebSessionId nextId = Connect(next, core);
  // The signed-in page's message is queued first and the other page's sign-in second, yet the
  // first task runs the sign-in.
  core.Receive(busyId, R"({"type":"select","row":1})", true);
  core.Receive(nextId, json{{"type", "signIn"}, {"token", kToken}}.dump(), true);
  posted.RunOne();
  EXPECT_TRUE(next->signedIn);
  EXPECT_EQ(events.back(), "opened 2");
  posted.Run();
  EXPECT_EQ(events.back(), "message 1 row 1");
}

TEST_F(WebChannelTest, ConnectionsNotSignedInShareTheirPlacesAndTheLongestWaitingMakesRoom) {
  // Two places for pages not signed in and one place for signed-in pages.
  WebLimits limits;
  limits.anonymousConnections = 2;
  limits.signedInPages = 1;
  WebCore small(WebRequestHandler(WebAccess("127.0.0.1:1", kToken), {}), log, limits,
                posted.Post());
  const auto signedIn = std::make_shared<RecordingSession>();
  const WebSessionId id = Connect(signedIn, small);
  small.Receive(id, json{{"type", "signIn"}, {"token", kToken}}.dump(), true);
  posted.Run();
  ASSERT_TRUE(signedIn->signedIn);

  const auto a = std::make_shared<RecordingSession>();
  const auto b = std::make_shared<RecordingSession>();
  const auto c = std::make_shared<RecordingSession>();
  EXPECT_TRUE(small.Admit(a, "127.0.0.1"));
  EXPECT_TRUE(small.Admit(b, "127.0.0.1"));
  EXPECT_FALSE(a->closed);
  // A third anonymous connection closes a, the one that has waited longest. The signed-in page is
  // not among the anonymous ones.
  EXPECT_TRUE(small.Admit(c, "127.0.0.1"));
  EXPECT_TRUE(a->closed);
  EXPECT_FALSE(b->closed);
  EXPECT_FALSE(signedIn->closed);  // a signed-in page holds a place of its own
  // Forget takes a and b out of the anonymous count, so d is admitted next to c without closing
  // it.
  small.Forget(a.get());
  small.Forget(b.get());
  const auto d = std::make_shared<RecordingSession>();
  EXPECT_TRUE(small.Admit(d, "127.0.0.1"));
  EXPECT_FALSE(c->closed);

  // Signed-in pages have their own limit.
  const auto second = std::make_shared<RecordingSession>();
  // OpenSession here takes no address. Its sign-in is refused because the one signed-in place is
  // taken.
  const WebSessionId secondId = small.OpenSession(second);
  small.Receive(secondId, json{{"type", "signIn"}, {"token", kToken}}.dump(), true);
  posted.Run();
  EXPECT_EQ(second->sent.at(0)["type"], "signInRefused");
  EXPECT_EQ(small.SessionCount(), 1u);
}

TEST(WebChannelText, TextThatIsNotUtf8IsSentWithReplacementCharacters) {
  // The byte that is not UTF-8 is replaced rather than failing the dump, the control byte is
  // escaped, and the keys come out in sorted order, text before type.
  const std::string text = ChannelText({{"type", "line"}, {"text", "frame \xff\x01 end"}});
  EXPECT_EQ(text, "{\"text\":\"frame \xef\xbf\xbd\\u0001 end\",\"type\":\"line\"}");
}

}  // namespace
}  // namespace talvero
