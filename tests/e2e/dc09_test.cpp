// Standard panels (DC-09) on their own port of the real talvero --service:
// plain and encrypted panels over TCP and UDP, each event reaching the
// monitoring software as its line, answered only once the line is durable.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "dc09/answers.hpp"
#include "dc09/cipher.hpp"
#include "dc09/message.hpp"
#include "e2e/panel_storm.hpp"
#include "e2e/service_fixture.hpp"

namespace talvero::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kKey = "00112233445566778899AABBCCDDEEFF";  // AES-128 in hexadecimal

TDateTime UtcNow() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return TDateTime{25'569 * TDateTime::kMsPerDay + ms};
}

// "[" and the sealed pad, the data, "]" and the sender's time: an encrypted
// message's part after its account.
std::string SealedPart(std::string_view inside) {
  const std::string text = std::string(inside) + "]" + dc09::TimestampText(UtcNow());
  const dc09::Key key = dc09::KeyOfText(kKey).value();
  return std::string("[").append(dc09::EncryptToHex(key, dc09::PadFor(text).append(text)));
}

// The answer's content, when it is one whole checked message.
std::optional<dc09::Header> AnswerHeader(const std::optional<std::string>& answer) {
  if (!answer || answer->size() < 2 || answer->front() != '\n' || answer->back() != '\r') {
    return std::nullopt;
  }
  const std::string inner = answer->substr(1, answer->size() - 2);
  const dc09::CheckedFrame frame = dc09::CheckFrame(inner);
  std::string why;
  return frame.fault == dc09::FrameFault::None ? dc09::ReadHeader(frame.content, why)
                                               : std::nullopt;
}

class PanelPort : public ServiceHost {
 protected:
  void SetUp() override {
    ServiceHost::SetUp();
    UseSettings();
    const fs::path keys = Home() / "Talvero_dc09.ini";
    WriteFile(keys, fmt::format("# account key supervision receiver/line\n"
                                "1234 - 0\n"
                                "5678 {} 0 12/3\n",
                                kKey));
    fs::permissions(keys, fs::perms::owner_read | fs::perms::owner_write);
  }

  std::unique_ptr<Receiver> StartWithPanels(const std::vector<std::string>& env = {}) {
    const std::string listening = fmt::format("Server Listen DC-09 UDP Port {}", panelPort_);
    const size_t before = Count(AllMsgLog(), listening);
    auto receiver = std::make_unique<Receiver>(
        std::vector<std::string>{"--service", "--home", Home().string(), "--dev-dir",
                                 DevDir().string(), "--dc09-port", std::to_string(panelPort_)},
        Output(), env);
    EXPECT_TRUE(WaitUntil([&] { return Count(AllMsgLog(), listening) > before; })) << AllMsgLog();
    return receiver;
  }

  static size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++count;
    }
    return count;
  }

  std::optional<std::string> Exchange(UnitSocket::Kind kind, const std::string& message) {
    UnitSocket panel(kind, panelPort_);
    panel.Send(message);
    return panel.Receive();
  }

  // The keys file holds only these lines, and the supervision starts with
  // the receiver (no start-up delay).
  void Supervise(const std::string& keys) {
    std::string settings = ReadFile(Home() / "Talvero.ini");
    const std::string delay = "CommTrStartUpDelay=7";
    settings.replace(settings.find(delay), delay.size(), "CommTrStartUpDelay=0");
    WriteFile(Home() / "Talvero.ini", settings);
    WriteFile(Home() / "Talvero_dc09.ini", keys);
  }

  std::string Null(std::string_view account) {
    const auto answer = AnswerHeader(
        Exchange(UnitSocket::Kind::Tcp, dc09::Framed(fmt::format("\"NULL\"0001#{}[]", account))));
    return answer ? answer->id : "(none)";
  }

  uint16_t panelPort_ = FreePort();
};

TEST_F(PanelPort, PlainAndEncryptedPanelsOverTcpAndUdpReachTheStationAsTheirLines) {
  StationPty station(DevDir(), "COM1");
  auto receiver = StartWithPanels();
  station.ReleaseSlave();

  struct Case {
    std::string name;
    UnitSocket::Kind kind;
    std::string message;
    std::string ackId;
    std::vector<std::string> lines;
  } cases[] = {
      {"plain SIA over TCP",
       UnitSocket::Kind::Tcp,
       dc09::Framed("\"SIA-DCS\"0001L0#1234[#1234|Nri1/BA003/FA12]"),
       "ACK",
       {"3077      1234BA0003", "3077      1234FA0012"}},
      {"plain Contact ID over UDP",
       UnitSocket::Kind::Udp,
       dc09::Framed("\"ADM-CID\"0002#1234[#1234|1130 01 005]"),
       "ACK",
       {"5077 181234E13001005"}},
      {"encrypted SIA over UDP",
       UnitSocket::Kind::Udp,
       dc09::Framed("\"*SIA-DCS\"0003R1L1#5678" + SealedPart("|#5678|Nri2BA7")),
       "ACK",
       {"3123      5678BA0007"}},
      {"encrypted Contact ID over TCP",
       UnitSocket::Kind::Tcp,
       dc09::Framed("\"*ADM-CID\"0004#5678" + SealedPart("|#5678|3401 02 015")),
       "ACK",
       {"5123 185678R40102015"}},
  };
  for (const Case& c : cases) {
    const auto answer = Exchange(c.kind, c.message);
    const auto header = AnswerHeader(answer);
    ASSERT_TRUE(header) << c.name << ": " << answer.value_or("(none)");
    EXPECT_EQ(header->id, c.ackId) << c.name << ": " << ImpMsgLog();
    EXPECT_EQ(header->encrypted, c.message.find("\"*") != std::string::npos) << c.name;
    for (const std::string& line : c.lines) {
      EXPECT_TRUE(AnswerUntil(station, line + '\x14')) << c.name << ": " << line;
    }
  }
  // The messages are in "All msg" as they came, and their lines as sent.
  const std::string log = AllMsgLog();
  EXPECT_NE(log.find("Receive DC-09 from UDP 127.0.0.1:"), std::string::npos);
  EXPECT_NE(log.find("|#5678|3401 02 015"), std::string::npos);  // decrypted
  EXPECT_NE(log.find(">> 3123      5678BA0007"), std::string::npos);
  receiver->Signal(SIGTERM);
  EXPECT_EQ(receiver->WaitExit(), 0);
}

TEST_F(PanelPort, BadMessagesGetNoAckAndNoLine) {
  StationPty station(DevDir(), "COM1");
  auto receiver = StartWithPanels();
  station.ReleaseSlave();
  std::string badCrc = dc09::Framed("\"SIA-DCS\"0001#1234[#1234|NBA9]");
  badCrc[1] = badCrc[1] == '0' ? '1' : '0';
  EXPECT_FALSE(Exchange(UnitSocket::Kind::Tcp, badCrc));
  EXPECT_FALSE(Exchange(UnitSocket::Kind::Udp, badCrc));
  // Plain from the account that must encrypt: refused with DUH.
  const auto duh = AnswerHeader(
      Exchange(UnitSocket::Kind::Tcp, dc09::Framed("\"SIA-DCS\"0002#5678[#5678|NBA9]")));
  ASSERT_TRUE(duh);
  EXPECT_EQ(duh->id, "DUH");
  // Garbage by the tens of kilobytes holds the connection to nothing.
  EXPECT_FALSE(Exchange(UnitSocket::Kind::Tcp, std::string(64 * 1024, '\n')));
  // The line of a good message is the only one that comes.
  ASSERT_TRUE(AnswerHeader(
      Exchange(UnitSocket::Kind::Tcp, dc09::Framed("\"SIA-DCS\"0003#1234[#1234|NBA1]"))));
  std::string lines;
  for (int i = 0; i < 5; ++i) {
    const std::string line = station.ReadUntil("\x14", std::chrono::milliseconds(1500));
    station.Write("\x06");
    lines += line;
    if (line.find("BA0001") != std::string::npos) {
      break;
    }
  }
  EXPECT_NE(lines.find("3077      1234BA0001\x14"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("BA0009"), std::string::npos) << lines;
  EXPECT_NE(ImpMsgLog().find("a wrong CRC"), std::string::npos);
  EXPECT_NE(ImpMsgLog().find("account 5678 must encrypt"), std::string::npos);
  receiver->Signal(SIGTERM);
  EXPECT_EQ(receiver->WaitExit(), 0);
}

// The keys file is read again at SIGHUP: an account added there is taken
// without a restart.
TEST_F(PanelPort, AnAccountAddedToTheKeysFileIsTakenAfterSighup) {
  auto receiver = StartWithPanels();
  const auto send = [&] {
    return AnswerHeader(Exchange(
        UnitSocket::Kind::Tcp, dc09::Framed("\"*SIA-DCS\"0001#9999" + SealedPart("|#9999|NBA4"))));
  };
  const auto refused = send();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->id, "DUH");
  WriteFile(Home() / "Talvero_dc09.ini", fmt::format("9999 {} 0\n", kKey));
  receiver->Signal(SIGHUP);
  ASSERT_TRUE(WaitUntil([&] {
    return AllMsgLog().find("Talvero_dc09.ini read: 1 accounts") != std::string::npos;
  })) << AllMsgLog();
  const auto taken = send();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->id, "ACK");
  EXPECT_TRUE(taken->encrypted);
  receiver->Signal(SIGTERM);
  EXPECT_EQ(receiver->WaitExit(), 0);
}

// While the journal's sync fails, a panel's event is not acknowledged: it
// sends again, and once the disk works its repeat is acknowledged.
TEST_F(PanelPort, NoAckWhileTheJournalCannotKeepTheLine) {
  const fs::path flag = home_.path() / "fail-sync";
  auto receiver = StartWithPanels(FailingSyncEnvironment(flag));
  const std::string message = dc09::Framed("\"SIA-DCS\"0001#1234[#1234|NBA2]");
  WriteFile(flag, "");
  for (const UnitSocket::Kind kind : {UnitSocket::Kind::Tcp, UnitSocket::Kind::Udp}) {
    EXPECT_FALSE(Exchange(kind, message));
  }
  fs::remove(flag);
  for (const UnitSocket::Kind kind : {UnitSocket::Kind::Tcp, UnitSocket::Kind::Udp}) {
    const auto ack = AnswerHeader(Exchange(kind, message));
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->id, "ACK");
  }
  receiver->Signal(SIGTERM);
  EXPECT_EQ(receiver->WaitExit(), 0);
}

// An account silent for its supervision period is a communication trouble at
// the monitoring software, in the units' line shape, and its next message a
// restore.
TEST_F(PanelPort, ASilentAccountIsACommunicationTroubleAndItsReturnARestore) {
  Supervise("4321 - 2s 12/3\n");
  StationPty station(DevDir(), "COM1");
  auto receiver = StartWithPanels();
  station.ReleaseSlave();
  ASSERT_EQ(Null("4321"), "ACK");
  EXPECT_TRUE(AnswerUntil(station, "5123 184321E35000001\x14")) << AllMsgLog();
  ASSERT_EQ(Null("4321"), "ACK");
  EXPECT_TRUE(AnswerUntil(station, "5123 184321R35000000\x14")) << AllMsgLog();
  const std::string log = AllMsgLog();
  EXPECT_NE(log.find("[DC-09] [Account 4321] - CommTrouble1 (2 s silent)"), std::string::npos);
  EXPECT_NE(log.find("[DC-09] [Account 4321] - CommRestore"), std::string::npos);
  receiver->Signal(SIGTERM);
  EXPECT_EQ(receiver->WaitExit(), 0);
}

// The supervision outlives kill -9: an account silent since before the
// restart has its trouble when its period is over, not a period after the
// start, and a trouble raised before the restart is restored after it.
TEST_F(PanelPort, SupervisionOutlivesAKill) {
  Supervise("4321 - 8s 12/3\n");
  StationPty station(DevDir(), "COM1");
  auto receiver = StartWithPanels();
  const auto heard = std::chrono::steady_clock::now();
  ASSERT_EQ(Null("4321"), "ACK");
  const fs::path file = Home() / "Talvero_dc09_heard.dat";
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(file).find("\n4321 ") != std::string::npos; }));
  receiver->Signal(SIGKILL);
  receiver->WaitExit();
  std::this_thread::sleep_until(heard + 8s);

  receiver = StartWithPanels();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(AnswerUntil(station, "5123 184321E35000001\x14"));
  // Half a period: the silence counted from the start would take all of it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  receiver->Signal(SIGKILL);
  receiver->WaitExit();

  receiver = StartWithPanels();
  ASSERT_EQ(Null("4321"), "ACK");
  EXPECT_TRUE(AnswerUntil(station, "5123 184321R35000000\x14"));
  receiver->Signal(SIGTERM);
  EXPECT_EQ(receiver->WaitExit(), 0);
}

// Panels send encrypted events far faster than the 9600-baud line takes them;
// the receiver is killed in the middle of the storm. Every event whose *ACK a
// panel got reaches the station after the restart.
TEST_F(PanelPort, AKillDuringAStormOfPanelEventsLosesNoAcknowledgedEvent) {
  constexpr size_t kPanels = 200;
  constexpr int kEventsPerPanel = 20;
  WriteFile(Home() / "Talvero_dc09.ini", fmt::format("unknown-accounts any\nport-key {}\n", kKey));
  StationPty station(DevDir(), "COM1");
  auto receiver = StartWithPanels();

  std::set<std::string> seen;
  std::string partial;
  std::string last;
  const auto answerLine = [&](std::chrono::milliseconds wait) {
    partial += station.ReadUntil("\x14", wait);
    if (partial.empty() || partial.back() != '\x14') {
      return false;
    }
    station.Write("\x06");
    last = partial.substr(0, partial.size() - 1);
    partial.clear();
    seen.insert(last);
    return true;
  };

  PanelStorm storm(panelPort_, kPanels, kEventsPerPanel, dc09::KeyOfText(kKey).value());
  ASSERT_TRUE(storm.Start(10s));
  const auto stormEnd = std::chrono::steady_clock::now() + 20s;
  while (storm.Acknowledged() < kPanels * kEventsPerPanel / 2 &&
         std::chrono::steady_clock::now() < stormEnd) {
    // A line and its answer take 23 ms at 9600 baud; the pseudo-terminal takes no time.
    if (answerLine(23ms)) {
      std::this_thread::sleep_for(23ms);
    }
  }
  receiver->Signal(SIGKILL);
  receiver->WaitExit();
  storm.Stop();
  const std::vector<std::string> acknowledged = storm.AcknowledgedLines();
  ASSERT_GE(acknowledged.size(), kPanels * kEventsPerPanel / 2);
  ASSERT_LT(seen.size(), acknowledged.size() / 10);  // the storm outran the line

  receiver = StartWithPanels();
  const std::set<std::string> wanted(acknowledged.begin(), acknowledged.end());
  size_t missing = std::count_if(wanted.begin(), wanted.end(),
                                 [&](const std::string& line) { return seen.count(line) == 0; });
  while (missing > 0) {
    const size_t before = seen.size();
    if (!answerLine(5s)) {
      break;
    }
    if (seen.size() > before && wanted.count(last) == 1) {
      --missing;
    }
  }
  for (const std::string& line : acknowledged) {
    EXPECT_EQ(seen.count(line), 1u) << line;
  }
  receiver->Signal(SIGTERM);
  EXPECT_EQ(receiver->WaitExit(), 0);
}

}  // namespace
}  // namespace talvero::e2e
