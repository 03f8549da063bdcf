/*
 * Tests the monitor hub end to end. Each fixture makes a temporary folder the working folder with
 * a settings file, starts a desktop ReceiverEngine on a free loopback port, and puts a MonitorHub
 * over it; a RecordingOutlet keeps every message sent to a page. Tests hand JSON requests to
 * hub.Message for a page id, poll the shared io_context so posted work runs, and advance a
 * VirtualTime to fire the hub's timed pushes and delays. Units reach the engine over real TCP
 * sockets, so Settle polls with short real sleeps. A second fixture runs the engine as node "a" of
 * a pair stored in a test PostgreSQL server.
 */
#include "hosts/monitor/monitor_hub.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "engine/unit_frames.hpp"
#include "log/exe_folder.hpp"
#include "platform/asio.hpp"
#include "support/file_bytes.hpp"
#include "support/postgres_server.hpp"
#include "support/recording_page_outlet.hpp"
#include "support/temp_dir.hpp"
#include "support/unit_socket.hpp"
#include "support/virtual_time.hpp"

namespace talvero {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Bytes;
using testing::Ping;
using testing::RecordingOutlet;
using testing::UnitSocket;

// A temporary home that is also the working folder while a test runs, with
// the settings of a desktop engine on a free loopback port.
struct MonitorHome {
  // The member initialisers have already run, so previous holds the old folder and port holds a
  // free port before the settings file is written with it.
  MonitorHome() {
    std::filesystem::current_path(home.path());
    SetExeFolder(home.path().string());
    std::filesystem::create_directory("Resources");
    std::filesystem::create_directory("dev");
    testing::WriteFile("Talvero.ini", "TcpUdpSrvPort=" + std::to_string(port) +
                                          "\r\nSerialPort=COM1\r\nCommTrouble1=15\r\n"
                                          "CommTrouble2=60\r\nCommTrouble3=240\r\n"
                                          "CommTrStartUpDelay=7\r\nPingInvToMonitSoft=30\r\n"
                                          "EncrMarker=0\r\nAutoStartUp=0\r\nSystemTray=0\r\n"
                                          "PlaySounds=1\r\nReceiverNumber=7\r\nLineNumber=7\r\n"
                                          "EncryptionKey=9873\r\n");
  }
  // The destructor body runs before the members are destroyed, so the old folder is restored while
  // the temporary one still exists.
  ~MonitorHome() { std::filesystem::current_path(previous); }

  std::filesystem::path previous = std::filesystem::current_path();
  testing::TempDir home;
  uint16_t port = testing::FreePort();
};

// The desktop engine started there, with the monitor over it.
class MonitorHubTest : public ::testing::Test, protected MonitorHome {
 protected:
  // MonitorHome is a base class, so the settings file exists before the engine member is built.
  // Page 1 is opened here and receives the hello that tests read.
  MonitorHubTest() {
    EXPECT_TRUE(engine.StartUp());
    io.poll();
    hub.Open(1);
  }
  ~MonitorHubTest() override { Stop(); }
  // Guarded so a test can stop early, for example to make the engine save, without the destructor
  // stopping the engine a second time.
  void Stop() {
    if (!stopped) {
      stopped = true;
      engine.Stop();
    }
  }

  // Polls right after delivering the request so that work the hub posts runs before the test reads
  // the outlet.
  void Ask(std::string_view request, PageId page = 1) {
    hub.Message(page, json::parse(request));
    io.poll();
  }
  // Lets the engine take what arrived on its sockets.
  void Settle() {
    // Twenty polls with 5 ms sleeps give the real sockets about 100 ms of wall time for data to
    // arrive.
    for (int i = 0; i < 20; ++i) {
      io.poll();
      std::this_thread::sleep_for(5ms);
    }
  }

  boost::asio::io_context io;
  testing::VirtualTime time{testing::At(2024, 3, 7, 9, 0, 0)};
  // State changes are posted onto the same io_context the test polls, so they run only when the
  // test polls.
  MonitorState state{
      [this](std::function<void()> task) { boost::asio::post(io, std::move(task)); }};
  ReceiverEngine engine{io, time, time, state, {HostKind::Desktop, home.path() / "dev", {}}};
  RecordingOutlet outlet;
  bool closed = false;
  bool stopped = false;
  // Declared after engine, state and outlet because it refers to all three. The last argument
  // records that the close was confirmed.
  MonitorHub hub{
      engine, state, outlet, time, time, {"ttyS0", "ttyUSB0"}, [this] { closed = true; }};
};

TEST_F(MonitorHubTest, APageOpensOnTheWholeStateOfTheMonitor) {
  const json hello = outlet.Last("hello");
  // The time fields come from the virtual clock the fixture starts with, not from the real time.
  EXPECT_EQ(hello["title"], "Corvane Talvero (v2.0.00)");
  EXPECT_EQ(hello["appStarted"], "2024-03-07 09:00:00");
  EXPECT_EQ(hello["started"], true);
  EXPECT_EQ(hello["columns"][9]["caption"], "Comm Tr. 1");
  EXPECT_EQ(hello["columns"][9]["width"], 60);
  EXPECT_EQ(hello["menu"][0]["caption"], "Get Ping");
  EXPECT_EQ(hello["menu"][0]["action"]["named"], "Get Ping");
  EXPECT_EQ(hello["menu"][4]["password"], true);
  EXPECT_EQ(hello["menu"].back()["action"]["delete"], true);
  EXPECT_EQ(hello["settings"]["rows"][0]["caption"], "TCP/UDP Server Port");
  EXPECT_EQ(hello["settings"]["rows"][0]["value"], std::to_string(port));
  EXPECT_EQ(hello["settings"]["rows"][1]["choice"], true);
  EXPECT_EQ(hello["settings"]["serialPorts"], (json{"ttyS0", "ttyUSB0"}));
  EXPECT_EQ(hello["settings"]["playSounds"], true);
  EXPECT_EQ(hello["grid"]["count"], 0);
  // With no units in use, the grid reports firstUnit as -1.
  EXPECT_EQ(hello["grid"]["firstUnit"], -1);
  EXPECT_EQ(hello["views"]["all"]["lines"][0], "2024.03.07 09:00:00 - Application started..");
}

TEST_F(MonitorHubTest, ANewUnitGetsARowOnEveryPageAndTheCountersMove) {
  hub.Open(2);
  UnitSocket unit(UnitSocket::Kind::Tcp, port);
  unit.Send(Ping(0x0012));
  Settle();
  EXPECT_TRUE(unit.Receive());
  // Advancing by one push period makes the hub push grid and counter updates to every open page.
  time.Advance(MonitorHub::kPushPeriod);

  for (const PageId page : {PageId{1}, PageId{2}}) {
    const json grid = outlet.Last("grid", page);
    EXPECT_EQ(grid["count"], 1) << page;
    // Unit 0x12 is listed as 18 among the changed rows on both pages.
    EXPECT_EQ(grid["changed"], json{0x12}) << page;
  }
  EXPECT_EQ(outlet.Last("counters")["counters"]["receiveMsg"], 1);

  // The id of the request is echoed in the answer so a page can match it.
  Ask(R"({"type":"rows","id":7,"first":0,"count":50})");
  const json rows = outlet.Last("rows");
  EXPECT_EQ(rows["id"], 7);
  ASSERT_EQ(rows["rows"].size(), 1u);
  EXPECT_EQ(rows["rows"][0]["unitText"], "0012");
  EXPECT_EQ(rows["rows"][0]["transport"], "TCP");
  EXPECT_EQ(rows["rows"][0]["ip"], "127.0.0.1");
  EXPECT_EQ(rows["rows"][0]["top"], "#FFFFFF");
  EXPECT_EQ(rows["rows"][0]["commTr"], (json{15, 60, 240}));
}

TEST_F(MonitorHubTest, GetPingFromAPageReachesTheUnit) {
  UnitSocket unit(UnitSocket::Kind::Tcp, port);
  unit.Send(Ping(3));
  Settle();
  ASSERT_TRUE(unit.Receive());

  // With ctrl false the command is sent at once rather than queued for the unit.
  Ask(R"({"type":"command","id":1,"action":{"named":"Get Ping"},"unit":3,"ctrl":false})");
  const json step = outlet.Last("step");
  EXPECT_EQ(step["kind"], "sent");
  EXPECT_EQ(step["sound"], 0);
  EXPECT_EQ(step["showAllMsg"], true);
  // The unit gets the same frame GetPingFrame builds for unit 3, as the unit number sits in the
  // low nibble.
  EXPECT_EQ(unit.Receive(), AddCrc8(Bytes({0x24, 0, 0, 0, 3, 0, 0, 0})));
}

TEST_F(MonitorHubTest, AProtectedCommandAsksForThePasswordUntilRightOrCancelled) {
  UnitSocket unit(UnitSocket::Kind::Tcp, port);
  unit.Send(Ping(3));
  Settle();
  ASSERT_TRUE(unit.Receive());

  Ask(R"({"type":"command","id":1,"action":{"named":"Reset Device"},"unit":3})");
  json step = outlet.Last("step");
  ASSERT_EQ(step["kind"], "askPassword");
  // The first prompt has no error box.
  EXPECT_FALSE(step.contains("box"));
  EXPECT_EQ(step.dump().find("9873"), std::string::npos);  // the password stays here
  const int64_t dialog = step["dialog"];

  // A wrong answer gives a fresh prompt with a new dialog id and the error box.
  Ask(R"({"type":"answer","id":2,"dialog":)" + std::to_string(dialog) + R"(,"value":"1234"})");
  step = outlet.Last("step");
  EXPECT_EQ(step["kind"], "askPassword");
  EXPECT_EQ(step["box"], "Incorrect password.");
  // The old dialog is answered; only the new one counts.
  Ask(R"({"type":"answer","dialog":)" + std::to_string(dialog) + R"(,"value":"9873"})");
  // The older dialog id is no longer open, so even the right password on it does nothing.
  EXPECT_EQ(outlet.Last("step")["kind"], "nothing");

  // A null value cancels the prompt, and the unit receives nothing.
  Ask(R"({"type":"answer","dialog":)" + std::to_string(int64_t{step["dialog"]}) +
      R"(,"value":null})");
  EXPECT_EQ(outlet.Last("step")["kind"], "nothing");
  EXPECT_FALSE(unit.Receive(100ms));
}

// A unit's Get Ping frame, before any encryption: the unit number in nibbles, low first.
std::string GetPingFrame(uint16_t unit) {
  // Each of the four nibble bytes holds 4 bits of the unit number, lowest first, and the CRC byte
  // is appended.
  return AddCrc8(
      Bytes({0x24, 0, 0, 0, unit & 0xF, (unit >> 4) & 0xF, (unit >> 8) & 0xF, (unit >> 12) & 0xF}));
}

// Commands name the unit by its number, not by its row position, so rows inserted above cannot
// redirect them.
TEST_F(MonitorHubTest, ACommandReachesTheUnitChosenThoughARowAppearsAboveIt) {
  UnitSocket u20(UnitSocket::Kind::Tcp, port);
  UnitSocket u30(UnitSocket::Kind::Tcp, port);
  u20.Send(Ping(0x20));
  u30.Send(Ping(0x30));
  Settle();
  ASSERT_TRUE(u20.Receive());
  ASSERT_TRUE(u30.Receive());
  time.Advance(MonitorHub::kPushPeriod);
  EXPECT_EQ(outlet.Last("grid")["firstUnit"], 0x20);

  // The page's current row is unit 0030; it learns its index with every fetch.
  Ask(R"({"type":"rows","first":0,"count":10,"selected":48})");
  // selected 48 is unit 0x30; the answer echoes it with its current row index.
  EXPECT_EQ(outlet.Last("rows")["selected"], 0x30);
  EXPECT_EQ(outlet.Last("rows")["selectedIndex"], 1);

  // The menu opened on 0030; then unit 0005 reports for the first time.
  UnitSocket u05(UnitSocket::Kind::Tcp, port);
  u05.Send(Ping(0x05));
  Settle();
  ASSERT_TRUE(u05.Receive());
  time.Advance(MonitorHub::kPushPeriod);
  EXPECT_EQ(outlet.Last("grid")["count"], 3);
  EXPECT_EQ(outlet.Last("grid")["firstUnit"], 0x05);
  Ask(R"({"type":"rows","first":0,"count":10,"selected":48})");
  const json rows = outlet.Last("rows");
  // Unit 0x05 sorts above the others, so unit 0x30 moves from index 1 to index 2.
  EXPECT_EQ(rows["selectedIndex"], 2);
  EXPECT_EQ(rows["rows"][1]["unit"], 0x20);

  Ask(R"({"type":"command","action":{"named":"Get Ping"},"unit":48})");
  EXPECT_EQ(outlet.Last("step")["kind"], "sent");
  EXPECT_EQ(u30.Receive(), GetPingFrame(0x30));

  // A protected command: the unit rides with the password prompt, whatever
  // rows come and go meanwhile.
  Ask(R"({"type":"command","action":{"named":"Do Open1"},"unit":48})");
  const json prompt = outlet.Last("step");
  ASSERT_EQ(prompt["kind"], "askPassword");
  // The prompt fixes its unit when it opens, and answering it later still targets unit 0x30 even
  // after unit 0x01 has joined.
  EXPECT_EQ(prompt["subject"], "Disarm [Part 1] - Unit 0030");
  UnitSocket u01(UnitSocket::Kind::Tcp, port);
  u01.Send(Ping(0x01));
  Settle();
  ASSERT_TRUE(u01.Receive());
  time.Advance(MonitorHub::kPushPeriod);
  Ask(R"({"type":"answer","dialog":)" + std::to_string(int64_t{prompt["dialog"]}) +
      R"(,"value":"9873"})");
  EXPECT_EQ(outlet.Last("step")["kind"], "sent");
  EXPECT_EQ(u30.Receive(), AddCrc8(Bytes({0x27, 0, 0, 0, 0, 3, 0, 0, 0, 0})));

  for (UnitSocket* other : {&u01, &u05, &u20}) {
    EXPECT_FALSE(other->Receive(50ms));
  }
}

// Every malformed, out-of-range or unused unit in a request must lead to no action and must not
// open a dialog.
TEST_F(MonitorHubTest, ARequestForNoUnitOrAUnitNotInUseDoesNothing) {
  UnitSocket u3(UnitSocket::Kind::Tcp, port);
  UnitSocket u4(UnitSocket::Kind::Tcp, port);
  u3.Send(Ping(3));
  u4.Send(Ping(4));
  Settle();
  ASSERT_TRUE(u3.Receive());
  ASSERT_TRUE(u4.Receive());
  time.Advance(MonitorHub::kPushPeriod);
  // A remembered command of unit 3, which no bad request may clear.
  Ask(R"({"type":"command","action":{"named":"Get Ping"},"unit":3,"ctrl":true})");
  ASSERT_EQ(outlet.Last("step")["kind"], "queued");
  const CommTrLimit limits5 = engine.Tables().CommTrLimits[5];

  // The cases are: missing, null, negative, above 65535, wrong JSON types, units not in use (5 and
  // 0), and a number whose low 16 bits are 3 (2^64 minus 65533), so a cut-down value would land on
  // unit 3.
  const std::string units[] = {"",
                               R"(,"unit":null)",
                               R"(,"unit":-1)",
                               R"(,"unit":65536)",
                               R"(,"unit":70000)",
                               R"(,"unit":"3")",
                               R"(,"unit":3.0)",
                               R"(,"unit":true)",
                               R"(,"unit":[3])",
                               R"(,"unit":5)",
                               R"(,"unit":0)",
                               R"(,"unit":18446744073709486083)"};
  // Each action kind is tried with every bad unit: plain, password-protected, with an IMEI check,
  // delete and custom.
  const std::string actions[] = {R"({"named":"Get Ping"})", R"({"named":"Reset Device"})",
                                 R"({"named":"Change UnitID"})", R"({"delete":true})",
                                 R"({"custom":0})"};
  for (const std::string& unit : units) {
    for (const std::string& action : actions) {
      // Cleared so that Last reads only the answer to this request.
      outlet.sent.clear();
      Ask(R"({"type":"command","action":)" + action + unit + "}");
      EXPECT_EQ(outlet.Last("step")["kind"], "nothing") << action << unit;
      EXPECT_FALSE(outlet.Last("step").contains("dialog")) << action << unit;
    }
    // The other requests that take a unit are sent with the same bad unit; the checks after the
    // loop show they changed nothing.
    Ask(R"({"type":"cmdList")" + unit + "}");
    EXPECT_EQ(outlet.Last("cmdList")["names"], json::array()) << unit;
    Ask(R"({"type":"clearCmd")" + unit + "}");
    Ask(R"({"type":"commTr","level":1,"value":99)" + unit + "}");
    Ask(R"({"type":"rows","first":0,"count":10,"selected":null)" + unit + "}");
  }
  EXPECT_EQ(engine.Tables().UnitTable[3].CmdBuffer.size(), 1u);
  EXPECT_EQ(engine.Tables().CommTrLimits[5], limits5);
  EXPECT_EQ(engine.Tables().CommTrLimits[3], (CommTrLimit{15, 60, 240}));
  EXPECT_EQ(engine.Tables().CommTrLimits[4], (CommTrLimit{15, 60, 240}));
  Ask(R"({"type":"rows","first":0,"count":10,"selected":5})");
  EXPECT_EQ(outlet.Last("rows")["selectedIndex"], -1);

  // A stale row: unit 4 is deleted while its password prompt is open.
  Ask(R"({"type":"command","action":{"named":"Reset Device"},"unit":4})");
  const int64_t prompt = outlet.Last("step")["dialog"];
  // Deleting asks a yes/no question with its own dialog; answering yes removes unit 4.
  Ask(R"({"type":"command","action":{"delete":true},"unit":4})");
  const int64_t question = outlet.Last("step")["dialog"];
  Ask(R"({"type":"answer","dialog":)" + std::to_string(question) + R"(,"yes":true})");
  ASSERT_EQ(outlet.Last("step")["kind"], "deleted");
  // The password prompt opened before the delete is now stale and sends nothing.
  Ask(R"({"type":"answer","dialog":)" + std::to_string(prompt) + R"(,"value":"9873"})");
  EXPECT_EQ(outlet.Last("step")["kind"], "nothing");
  Ask(R"({"type":"command","action":{"named":"Get Ping"},"unit":4})");
  EXPECT_EQ(outlet.Last("step")["kind"], "nothing");
  Ask(R"({"type":"commTr","unit":4,"level":1,"value":99})");
  EXPECT_EQ(engine.Tables().CommTrLimits[4][0], 15);
  time.Advance(MonitorHub::kPushPeriod);
  Ask(R"({"type":"rows","first":0,"count":10,"selected":4})");
  EXPECT_EQ(outlet.Last("rows")["selectedIndex"], -1);
  // Only unit 3 is still in use after the delete.
  EXPECT_EQ(outlet.Last("rows")["count"], 1);

  EXPECT_FALSE(u3.Receive(100ms));
  EXPECT_FALSE(u4.Receive(50ms));
  EXPECT_EQ(engine.Tables().UnitTable[3].CmdBuffer.size(), 1u);
}

TEST_F(MonitorHubTest, EveryBoxOfACommandSaysWhichCommandForWhichUnit) {
  UnitSocket unit(UnitSocket::Kind::Tcp, port);
  unit.Send(Ping(3));
  Settle();
  ASSERT_TRUE(unit.Receive());
  engine.Tables().UnitTable[3].Account = "1234";
  // Unit 7 is active but has no account, so its subjects carry no account part.
  engine.Tables().UnitTable[7].Active = 1;  // in use, never heard since start-up

  Ask(R"({"type":"command","action":{"named":"Reset Device"},"unit":3})");
  json step = outlet.Last("step");
  EXPECT_EQ(step["subject"], "Reset Device - Unit 0003 [Account 1234]");
  Ask(R"({"type":"answer","dialog":)" + std::to_string(int64_t{step["dialog"]}) +
      R"(,"value":"nope"})");
  step = outlet.Last("step");
  EXPECT_EQ(step["box"], "Incorrect password.");
  EXPECT_EQ(step["subject"], "Reset Device - Unit 0003 [Account 1234]");

  Ask(R"({"type":"command","action":{"delete":true},"unit":3})");
  EXPECT_EQ(outlet.Last("step")["box"], "Unit [0003] - Really Delete?");
  EXPECT_EQ(outlet.Last("step")["subject"], "Delete - Unit 0003 [Account 1234]");
  Ask(R"({"type":"command","action":{"named":"Change UnitID"},"unit":3})");
  // Change UnitID is refused because the unit has no IMEI, yet the box still names the command and
  // the unit.
  EXPECT_EQ(outlet.Last("step")["kind"], "refused");  // no IMEI
  EXPECT_EQ(outlet.Last("step")["subject"], "Change Unit ID - Unit 0003 [Account 1234]");
  Ask(R"({"type":"command","action":{"named":"Set Time"},"unit":7})");
  EXPECT_EQ(outlet.Last("step")["kind"], "refused");
  EXPECT_EQ(outlet.Last("step")["subject"], "Set Date/Time - Unit 0007");

  Ask(R"({"type":"command","action":{"named":"Get Ping"},"unit":3,"ctrl":true})");
  // A queued command shows no box, so it has no subject.
  EXPECT_FALSE(outlet.Last("step").contains("subject"));  // queued: no box
  Ask(R"({"type":"cmdList","unit":3})");
  EXPECT_EQ(outlet.Last("cmdList")["subject"], "Unit 0003 [Account 1234]");
  EXPECT_EQ(outlet.Last("cmdList")["names"], json{"Get Ping"});
}

// The wrong-answer delay is shared by all pages and both password entries, the command prompt and
// the password-change window.
TEST_F(MonitorHubTest, WrongPasswordsOnAnyPageSlowTheNextAnswerDownAndAreLoggedWithoutTheEntry) {
  UnitSocket unit(UnitSocket::Kind::Tcp, port);
  unit.Send(Ping(3));
  Settle();
  ASSERT_TRUE(unit.Receive());
  hub.Open(2);
  std::map<PageId, int64_t> dialog;
  // Remembers each page's open dialog id so later answers go to the right prompt.
  const auto command = [&](PageId page) {
    Ask(R"({"type":"command","action":{"named":"Reset Device"},"unit":3})", page);
    dialog[page] = outlet.Last("step", page)["dialog"];
  };
  const auto answer = [&](PageId page, const std::string& entry) {
    Ask(R"({"type":"answer","dialog":)" + std::to_string(dialog[page]) + R"(,"value":")" + entry +
            R"("})",
        page);
    const json step = outlet.Last("step", page);
    // A step that opens a new prompt replaces the page's dialog id; other steps keep the old one.
    if (step.contains("dialog")) {
      dialog[page] = step["dialog"];
    }
    return step;
  };
  command(1);
  command(2);
  // Three wrong answers in a row are taken at once, from whichever page.
  EXPECT_EQ(answer(1, "guess-1")["wait"], 0);
  EXPECT_EQ(answer(2, "guess-2")["wait"], 0);
  // The third wrong answer in a row, whichever page it comes from, starts a 1000 ms delay.
  json step = answer(1, "guess-3");
  EXPECT_EQ(step["box"], "Incorrect password.");
  EXPECT_EQ(step["wait"], 1000);

  // Sooner than that, even the right password is not taken, on any page.
  step = answer(2, "9873");
  EXPECT_EQ(step["kind"], "askPassword");
  EXPECT_FALSE(step.contains("box"));
  EXPECT_EQ(step["wait"], 1000);
  time.Advance(999ms);
  // 999 ms of the 1000 ms have passed, so 1 ms is left.
  EXPECT_EQ(answer(1, "9873")["wait"], 1);
  EXPECT_FALSE(unit.Receive(50ms));

  // Each wrong answer doubles the gap before the next, up to 60 s.
  int64_t wait = 1;
  // Starting from 1000 ms, each wrong answer doubles the delay (2000, 4000 ... 32000), then it
  // stays capped at 60000.
  for (const int64_t gap : {2000, 4000, 8000, 16000, 32000, 60000, 60000}) {
    time.Advance(std::chrono::milliseconds(wait));
    step = answer(1, "guess");
    EXPECT_EQ(step["box"], "Incorrect password.");
    EXPECT_EQ(step["wait"], gap);
    wait = gap;
  }
  // The change window's current password waits with them.
  Ask(R"({"type":"passwordChange","id":9,"current":"9873","next":"1111"})");
  // Even with the right current password, the change window only reports the delay that remains.
  EXPECT_EQ(outlet.Last("passwordAnswer"),
            (json{{"type", "passwordAnswer"}, {"id", 9}, {"wait", 60000}}));

  // The right password, once its time has come, sends and starts the count anew.
  time.Advance(60s);
  // Success resets the count, so the next two wrong answers have no delay and the third, from the
  // change window, brings back 1000 ms.
  EXPECT_EQ(answer(2, "9873")["kind"], "sent");
  EXPECT_TRUE(unit.Receive());
  command(1);
  EXPECT_EQ(answer(1, "guess")["wait"], 0);
  EXPECT_EQ(answer(1, "guess")["wait"], 0);
  Ask(R"({"type":"passwordChange","current":"wrong","next":"1111"})", 2);
  const json changed = outlet.Last("passwordAnswer", 2);
  EXPECT_EQ(changed["text"], "Failed: Provided current password is incorrect.");
  EXPECT_EQ(changed["wait"], 1000);

  // Each wrong answer is one line, naming the command, the unit and the page, never the entry.
  size_t logged = 0;
  for (const std::string& line : state.View(ViewChannel::ImpMsg).Lines()) {
    EXPECT_EQ(line.find("guess"), std::string::npos) << line;
    EXPECT_EQ(line.find("wrong"), std::string::npos) << line;
    if (line.find("Wrong admin password") != std::string::npos) {
      ++logged;
    }
  }
  // 3 early guesses, 7 in the loop, 2 after the reset and 1 wrong current password in the change
  // window: 13 lines.
  EXPECT_EQ(logged, 13u);
  const auto& lines = state.View(ViewChannel::ImpMsg).Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("Wrong admin password for \"Reset Device\", unit 0003, page connection #2") !=
           std::string::npos;
  }));
  // The last logged line is the change window's, which has no unit and so shows "-".
  EXPECT_NE(lines.back().find("\"Change Admin Password\", unit -, page connection #2"),
            std::string::npos);
}

// Each keystroke restarts the wait, so the filter runs only after the delay counted from the last
// change.
TEST_F(MonitorHubTest, TheFilterRunsAfterTypingPauses) {
  for (const uint16_t unit : {1, 2}) {
    engine.Tables().UnitTable[unit].Active = 1;
  }
  engine.Tables().UnitTable[1].FilterText = "0001 ABC";
  engine.Tables().UnitTable[2].FilterText = "0002 abc";

  Ask(R"({"type":"filter","text":"AB"})");
  Ask(R"({"type":"filter","text":" ABC "})");
  EXPECT_EQ(outlet.Last("filterBox")["colour"], "#00FFFF");
  // 1499 ms after the last change no grid has been sent yet; 1 ms more reaches the 1500 ms delay.
  time.Advance(1499ms);
  EXPECT_TRUE(outlet.Last("grid").is_null());
  time.Advance(1ms);
  EXPECT_EQ(outlet.Last("grid")["count"], 1);
  // A filter change sends a full reset of the grid, which now holds only unit 1 because matching
  // is case-sensitive.
  EXPECT_EQ(outlet.Last("grid")["reset"], true);
  EXPECT_EQ(outlet.Last("grid")["firstUnit"], 1);

  Ask(R"({"type":"filter","text":"  "})");
  EXPECT_EQ(outlet.Last("filterBox")["colour"], "#FFFFFF");
  // A blank filter waits only 100 ms and then shows every unit in use.
  time.Advance(100ms);
  EXPECT_EQ(outlet.Last("grid")["count"], 2);
}

TEST_F(MonitorHubTest, TheGridSortsByTheSilenceAndResortsAtMostOnceATick) {
  for (const uint16_t unit : {0x10, 0x11, 0x12}) {
    engine.Tables().UnitTable[unit].Active = 1;
  }
  engine.Tables().UnitTable[0x10].LastMsgTime = testing::At(2024, 3, 7, 8, 30, 0);
  engine.Tables().UnitTable[0x11].LastMsgTime = testing::At(2024, 3, 7, 7, 0, 0);
  engine.Tables().UnitTable[0x12].LastMsgTime = testing::At(2024, 3, 7, 8, 59, 0);
  // The monitor learns of the units as it would of records that changed.
  for (const int unit : {0x10, 0x11, 0x12}) {
    // A threshold edit marks the unit's record as changed, which is how these hand-set units reach
    // the hub.
    Ask(R"({"type":"commTr","level":1,"value":20,"unit":)" + std::to_string(unit) + "}");
  }
  time.Advance(MonitorHub::kPushPeriod);
  hub.Open(2);
  hub.Open(3);
  const auto units = [&](PageId page) {
    // selected 16 is unit 0x10; the answer gives its row index on that page.
    Ask(R"({"type":"rows","first":0,"count":50,"selected":16})", page);
    const json answer = outlet.Last("rows", page);
    std::vector<int> shown;
    for (const json& row : answer["rows"]) {
      shown.push_back(row["unit"].get<int>());
    }
    return std::pair(shown, answer["selectedIndex"].get<int>());
  };

  // The sort is set for page 2 alone, so page 3 keeps unit order.
  Ask(R"({"type":"sort","id":3,"by":"noTestTime","descending":true})", 2);
  const json sorted = outlet.Last("sorted", 2);
  EXPECT_EQ(sorted["id"], 3);
  EXPECT_EQ(sorted["sort"], (json{{"by", "noTestTime"}, {"descending", true}}));
  EXPECT_EQ(sorted["firstUnit"], 0x11);
  // Descending silence puts 0x11, heard longest ago, first.
  EXPECT_EQ(units(2), std::pair(std::vector<int>{0x11, 0x10, 0x12}, 1));
  EXPECT_EQ(units(3), std::pair(std::vector<int>{0x10, 0x11, 0x12}, 0)) << "each page its own";

  // The longest-silent unit reports: its row stays until the next tick, so
  // rows do not jump under the operator at every frame.
  UnitSocket unit(UnitSocket::Kind::Tcp, port);
  unit.Send(Ping(0x11));
  Settle();
  ASSERT_TRUE(unit.Receive());
  // After one push period the new ping has not moved unit 0x11's row.
  time.Advance(MonitorHub::kPushPeriod);
  EXPECT_EQ(units(2).first, (std::vector<int>{0x11, 0x10, 0x12}));
  EXPECT_FALSE(outlet.Last("grid", 2).contains("reordered"));
  // The status tick re-sorts the rows, marks the grid as reordered, and moves 0x11, now the
  // newest, to the end.
  time.Advance(MonitorHub::kStatusPeriod);
  EXPECT_EQ(outlet.Last("grid", 2)["reordered"], true);
  EXPECT_EQ(units(2), std::pair(std::vector<int>{0x10, 0x12, 0x11}, 0));

  // A new unit takes its sorted place at once; a ping makes it the newest.
  unit.Send(Ping(0x05));
  Settle();
  ASSERT_TRUE(unit.Receive());
  time.Advance(MonitorHub::kPushPeriod);
  EXPECT_EQ(outlet.Last("grid", 2)["count"], 4);
  // A unit new to the grid goes straight to its sorted place, last, since it was just heard.
  EXPECT_EQ(units(2).first, (std::vector<int>{0x10, 0x12, 0x11, 0x05}));

  Ask(R"({"type":"sort","by":"unit"})", 2);
  EXPECT_EQ(outlet.Last("sorted", 2)["sort"]["by"], "unit");
  EXPECT_EQ(units(2), std::pair(std::vector<int>{0x05, 0x10, 0x11, 0x12}, 1));

  // An unknown sort name gets an error carrying the request id and leaves the order as it was.
  Ask(R"({"type":"sort","id":4,"by":"imei"})", 2);
  EXPECT_EQ(outlet.Last("error", 2)["id"], 4);
  EXPECT_EQ(units(2).first, (std::vector<int>{0x05, 0x10, 0x11, 0x12}));
}

// Only whole numbers from 0 to 65535, for levels 1 to 3 of a unit in use, are taken; every other
// edit here is ignored.
TEST_F(MonitorHubTest, ThresholdEditsTakeWholeNumbersUpTo65535) {
  engine.Tables().UnitTable[5].Active = 1;
  Ask(R"({"type":"commTr","unit":5,"level":2,"value":30})");
  Ask(R"({"type":"commTr","unit":6,"level":2,"value":30})");  // not in use
  Ask(R"({"type":"commTr","unit":5,"level":1,"value":70000})");
  Ask(R"({"type":"commTr","unit":5,"level":3,"value":"12"})");
  Ask(R"({"type":"commTr","unit":5,"level":3,"value":1.5})");
  Ask(R"({"type":"commTr","unit":5,"level":4,"value":1})");
  // Of all the edits, only level 2 of unit 5 changed.
  EXPECT_EQ(engine.Tables().CommTrLimits[5], (CommTrLimit{15, 30, 240}));

  Stop();  // saves the thresholds
  // The saved file holds the accepted value as a unit:level:value line and no line for the
  // rejected edits or for the unit not in use.
  const std::string saved = testing::ReadFile("Resources/ctdata.dat");
  EXPECT_NE(saved.find("\n5:2:30\r\n"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("5:1:"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("5:3:"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("\n6:"), std::string::npos) << saved;
}

TEST_F(MonitorHubTest, ClosingAsksFirstAndGoesOnlyOnYes) {
  // A yes with no question pending is ignored.
  Ask(R"({"type":"closeAnswer","yes":true})");
  EXPECT_FALSE(closed);  // nothing was asked
  Ask(R"({"type":"close","id":3})");
  EXPECT_EQ(outlet.Last("question")["box"], "Close application?");
  Ask(R"({"type":"closeAnswer","yes":false})");
  EXPECT_FALSE(closed);
  Ask(R"({"type":"close"})");
  Ask(R"({"type":"closeAnswer","yes":true})");
  EXPECT_TRUE(closed);
}

TEST_F(MonitorHubTest, SettingsEditsAndPlaySoundsAreSavedAndShownOnEveryPage) {
  // The value is trimmed before it is saved; row 8 is saved as ReceiverNumber.
  Ask(R"({"type":"setting","row":8,"value":" 12 "})");
  EXPECT_EQ(outlet.Last("settings")["settings"]["rows"][8]["value"], "12");
  Ask(R"({"type":"playSounds","on":false})");
  EXPECT_EQ(outlet.Last("settings")["settings"]["playSounds"], false);
  const std::string file = testing::ReadFile("Talvero.ini");
  EXPECT_NE(file.find("ReceiverNumber=12\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("PlaySounds=0\r\n"), std::string::npos) << file;
}

TEST_F(MonitorHubTest, BadRequestsGetAnErrorAndChangeNothing) {
  // Each request is malformed as a whole: not an object, no type or a non-string type, an unknown
  // type, or a command whose action is missing, ambiguous, negative or not an object.
  const std::string bad[] = {
      "[1,2]",
      "{}",
      "null",
      R"({"type":5})",
      R"({"type":"nope"})",
      R"({"type":"command","action":{"named":"Get Ping","custom":1},"unit":3})",
      R"({"type":"command","action":{"custom":-1},"unit":3})",
      R"({"type":"command","action":"Get Ping","unit":3})",
      R"({"type":"command"})",
  };
  for (const std::string& request : bad) {
    outlet.sent.clear();
    Ask(request);
    ASSERT_FALSE(outlet.sent.empty()) << request.substr(0, 40);
    EXPECT_EQ(outlet.sent.back().second["type"], "error") << request.substr(0, 40);
  }
  // Wrong types and out-of-range values are answered, never trusted.
  outlet.sent.clear();
  // A well-formed request with bad values gets an ordinary answer rather than an error; here an
  // impossible range returns no rows.
  Ask(R"({"type":"rows","first":-5,"count":1000000})");
  EXPECT_EQ(outlet.Last("rows")["rows"].size(), 0u);
  Ask(R"({"type":"command","action":{"named":"Get Ping"},"unit":"3"})");
  EXPECT_EQ(outlet.Last("step")["kind"], "nothing");
  Ask(R"({"type":"answer","dialog":99,"value":"9873"})");
  EXPECT_EQ(outlet.Last("step")["kind"], "nothing");
  Ask(R"({"type":"cmdList","unit":70000})");
  EXPECT_EQ(outlet.Last("cmdList")["names"], json::array());
  // A page that never opened gets no answer at all.
  hub.Message(42, json::parse(R"({"type":"rows"})"));  // a page that never opened
  EXPECT_EQ(outlet.Events("rows", 42).size(), 0u);
}

// A node of a pair on a PostgreSQL of the test's own, with the monitor over it.
class MonitorHubPairTest : public ::testing::Test, protected MonitorHome {
 protected:
  // Options for node "a" of a pair whose shared store is the test server's database.
  static ReceiverEngine::Options NodeOptions(const std::filesystem::path& devDir,
                                             std::string conninfo) {
    ReceiverEngine::Options options;
    options.host = HostKind::Desktop;
    options.devDir = devDir;
    options.store = std::move(conninfo);
    options.node = "a";
    return options;
  }

  MonitorHubPairTest() {
    engine.StartUp();
    // Waits until the database has loaded and the node knows its role in the pair, so tests start
    // from a settled node.
    EXPECT_TRUE(Within([this] { return engine.DatabaseLoaded() && engine.Pair()->RoleKnown(); }));
    hub.Open(1);
  }
  ~MonitorHubPairTest() override { engine.Stop(); }

  // Runs the loop and the virtual clock until done, for 20 s at most.
  template <typename Done>
  bool Within(Done done) {
    // Each of the 2000 rounds advances the virtual clock 50 ms and sleeps 10 ms of real time, so
    // the store's own threads can progress.
    for (int i = 0; i < 2000; ++i) {
      // Until the store opens nothing listens: a loop without work stops.
      io.restart();
      io.poll();
      if (done()) {
        return true;
      }
      time.Advance(50ms);
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Returns a null json when the unit has no row on page 1.
  json RowOf(uint16_t unit) {
    hub.Message(1, json::parse(R"({"type":"rows","first":0,"count":50})"));
    const json answer = outlet.Last("rows");
    for (const json& row : answer["rows"]) {
      if (row["unit"] == unit) {
        return row;
      }
    }
    return {};
  }

  testing::PostgresServer postgres;
  boost::asio::io_context io;
  testing::VirtualTime time{testing::At(2024, 3, 7, 9, 0, 0)};
  MonitorState state{
      [this](std::function<void()> task) { boost::asio::post(io, std::move(task)); }};
  ReceiverEngine engine{io, time, time, state,
                        NodeOptions(home.path() / "dev", postgres.ConnInfo())};
  RecordingOutlet outlet;
  // No serial ports and a close callback that does nothing, since this fixture never closes.
  MonitorHub hub{engine, state, outlet, time, time, {}, [] {}};
};

TEST_F(MonitorHubPairTest, TheGridOfANodeShowsWhichNodeHeardEachUnitLast) {
  const json columns = outlet.Last("hello")["columns"];
  // As one node of a pair, the grid adds a fourteenth column, Node, at the end.
  ASSERT_EQ(columns.size(), 14u);
  EXPECT_EQ(columns.back()["caption"], "Node");

  UnitSocket unit(UnitSocket::Kind::Tcp, port);
  unit.Send(Ping(0x12));
  ASSERT_TRUE(Within([&] { return !RowOf(0x12).is_null(); }));
  EXPECT_TRUE(unit.Receive());
  EXPECT_EQ(RowOf(0x12)["node"], "a");

  // The other node writes the unit's record, as it does when it hears the
  // unit: the row follows, and pages are told the row changed.
  ASSERT_TRUE(Within(
      [&] { return postgres.Sql("SELECT heard_by FROM talvero_unit WHERE unit = 18") == "a\n"; }));
  // Raising change above the current highest value makes the row look newer than anything this
  // node holds, so it reloads it.
  postgres.Sql(
      "UPDATE talvero_unit SET heard_by = 'b', change = (SELECT max(change) + 1 FROM talvero_unit) "
      "WHERE unit = 18");
  ASSERT_TRUE(Within([&] { return RowOf(0x12)["node"] == "b"; }));
  const std::vector<json> grids = outlet.Events("grid", 1);
  ASSERT_FALSE(grids.empty());
  // The reloaded record is pushed to the page as a changed row.
  EXPECT_EQ(grids.back()["changed"], json{0x12});

  // Heard here again, on a connection of its own (as a unit coming back
  // from the other node): back to this node.
  UnitSocket back(UnitSocket::Kind::Tcp, port);
  back.Send(Ping(0x12));
  EXPECT_TRUE(Within([&] { return RowOf(0x12)["node"] == "a"; }));
}

TEST_F(MonitorHubTest, AReceiverAloneHasNoNodeColumnNorNodeInItsRows) {
  // Without a pair the grid has only the 13 base columns.
  EXPECT_EQ(outlet.Last("hello")["columns"].size(), 13u);
  UnitSocket unit(UnitSocket::Kind::Tcp, port);
  unit.Send(Ping(0x12));
  Settle();
  ASSERT_TRUE(unit.Receive());
  time.Advance(MonitorHub::kPushPeriod);
  Ask(R"({"type":"rows","first":0,"count":50})");
  const json rows = outlet.Last("rows")["rows"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].contains("node"));
}

}  // namespace
}  // namespace talvero

namespace talvero {
namespace {

// Each line reaches the pages with its kind; a unit's communication trouble
// and its restore are shown in "Imp Msg" too, marked as borrowed, and a page
// opened later gets the same.
TEST_F(MonitorHubTest, LinesCarryTheirKindAndImpMsgShowsTheCommunicationTroubles) {
  const std::string trouble =
      "2024.03.07 09:00:00 - [Unit 0003] [Account FFFF] - CommTrouble1 (15 min. No Ping)";
  const std::string alarm =
      "2024.03.07 09:00:01 - [Unit 0003] [Account 1234] [FrameID=2] [dt=2024-03-07 09:00:01] "
      "[CID=E130-01-005]";
  const std::string restore = "2024.03.07 09:00:01 - [Unit 0003] [Account 1234] - CommRestore";
  // The last argument marks a separated line, which brings an empty line before it.
  state.ChannelLine("All msg", trouble, true);
  state.ChannelLine("All msg", alarm, false);
  state.ChannelLine("All msg", restore, false);
  state.ChannelLine("Errors", "2024.03.07 09:00:02 - Database failure", false);
  // The lines are posted to the event thread, then pushed together.
  io.restart();
  io.poll();
  time.Advance(MonitorHub::kPushPeriod);

  // The start-up's own lines come in the same push: only these are looked at.
  const json push = outlet.Last("lines");
  json lines = json::array();
  for (const json& line : push["lines"]) {
    const std::string text = line["text"];
    if (text.find("[Unit 0003]") != std::string::npos ||
        text.find("Database") != std::string::npos) {
      lines.push_back(line);
    }
  }
  std::vector<std::tuple<std::string, std::string, bool, bool>> got;
  for (const json& line : lines) {
    // A line not marked as borrowed has no borrowed field, so it defaults to false.
    got.emplace_back(line["channel"], line["kind"], line["blank"], line.value("borrowed", false));
  }
  // Only the trouble and the restore are copied to the imp channel as borrowed; the alarm is not,
  // and the error line is classed as a fault.
  const std::vector<std::tuple<std::string, std::string, bool, bool>> expected = {
      {"all", "trouble", true, false}, {"imp", "trouble", true, true},
      {"all", "alarm", false, false},  {"all", "restore", false, false},
      {"imp", "restore", false, true}, {"errors", "fault", false, false},
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(lines[1]["text"], trouble);

  // The Imp_msg file has none of them: the view borrows, the file stays.
  const std::string impFile =
      std::filesystem::exists("Log/Imp_msg.log") ? testing::ReadFile("Log/Imp_msg.log") : "";
  // Borrowed lines appear only in the view and are never written to the Imp_msg file.
  EXPECT_EQ(impFile.find("CommTrouble"), std::string::npos);

  hub.Open(2);
  const json imp = outlet.Last("hello", 2)["views"]["imp"];
  const size_t n = imp["lines"].size();
  ASSERT_GE(n, 3u);
  // The empty line of the separated trouble takes the trouble's kind.
  EXPECT_EQ(imp["lines"][n - 3], "");
  EXPECT_EQ(imp["lines"][n - 2], trouble);
  EXPECT_EQ(imp["lines"][n - 1], restore);
  EXPECT_EQ(imp["kinds"][n - 3], "trouble");
  EXPECT_EQ(imp["kinds"][n - 1], "restore");
  // The borrowed indices include the separating empty line along with the two supervision lines.
  EXPECT_EQ(imp["borrowed"], (json{n - 3, n - 2, n - 1}));
  // The start-up's own lines reach "All msg" through its background writer,
  // so one of them may come after these.
  const json all = outlet.Last("hello", 2)["views"]["all"];
  const auto& allLines = all["lines"];
  const auto at = std::find(allLines.begin(), allLines.end(), restore);
  ASSERT_NE(at, allLines.end()) << allLines.dump();
  EXPECT_EQ(all["kinds"][static_cast<size_t>(at - allLines.begin())], "restore");
  // Nothing in the all channel is borrowed.
  EXPECT_EQ(all["borrowed"], json::array());
}

}  // namespace
}  // namespace talvero
