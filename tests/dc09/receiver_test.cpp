#include "dc09/receiver.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/runtime_metrics.hpp"
#include "dc09/answers.hpp"
#include "dc09/cipher.hpp"
#include "dc09/vectors.hpp"
#include "support/fake_transport.hpp"
#include "support/recording_logger.hpp"
#include "support/virtual_time.hpp"

namespace talvero::dc09 {
namespace {

using namespace testing;
using talvero::testing::At;
using talvero::testing::FakeTransport;
using talvero::testing::MakeTcpRoute;
using talvero::testing::MakeUdpBinding;
using talvero::testing::RecordingLogger;
using talvero::testing::VirtualTime;
using Kind = RecordingLogger::Kind;

class FakeStation final : public StationOutlet {
 public:
  // A DC-09 event must go through AddPanelLine. Any call to this method fails the test.
  LineKept AddAlarmEvent(uint16_t, std::string_view, std::string_view, std::string_view,
                         std::string_view) override {
    ADD_FAILURE() << "a panel's event is no unit's alarm";
    return {};
  }
  LineKept AddPanelLine(std::string line) override {
    lines.push_back(std::move(line));
    // Returns whether the line was kept and the sync to wait for before answering. A null sync
    // means there is nothing to wait for.
    return {keep, sync};
  }
  void Send_CommRestore_ifNeed(uint16_t) override {}

  std::vector<std::string> lines;
  bool keep = true;
  SyncWait sync;
};

// The answer's ID, as it came back: "ACK", "*ACK", "NAK", "DUH"; "" when the
// bytes are no message.
std::string AnswerId(std::string_view answer) {
  // Fewer than two bytes cannot hold the two framing bytes.
  if (answer.size() < 2) {
    return "";
  }
  const std::string inner(answer.substr(1, answer.size() - 2));
  const CheckedFrame frame = CheckFrame(inner);
  if (frame.fault != FrameFault::None || frame.content.empty() || frame.content[0] != '"') {
    return "";
  }
  // The ID is the text between the first quote and the next one, so a '*' prefix stays part of the
  // ID.
  return std::string(frame.content.substr(1, frame.content.find('"', 1) - 1));
}

class Dc09ReceiverTest : public ::testing::Test {
 protected:
  Dc09ReceiverTest() { settings.ReceiverNumber = 7, settings.LineNumber = 7; }

  // An encrypted message: the ID with its '*', the fields, then after the
  // '[' the inside (from '|' or ']' on) sealed with its pad.
  static std::string Sealed(std::string_view head, std::string_view key, std::string_view inside) {
    const Key k = KeyOfText(key).value();
    return Framed(std::string(head) + "[" + EncryptToHex(k, PadFor(inside) + std::string(inside)));
  }
  std::string Now() const { return TimestampText(time.Now()); }

  std::vector<std::string> Ids() const {
    std::vector<std::string> ids;
    for (const std::string& answer : route->sent) {
      ids.push_back(AnswerId(answer));
    }
    return ids;
  }

  Settings settings;
  VirtualTime time{At(2025, 9, 24, 16, 20, 1)};
  RecordingLogger log;
  FakeStation station;
  // The VirtualTime is passed three times, so every time source the receiver uses follows the
  // test's clock.
  Receiver receiver{station, settings, time, time, time, log, HostKind::Service};
  std::shared_ptr<FakeTransport> route = MakeTcpRoute("10.0.0.5", 4001);
};

TEST_F(Dc09ReceiverTest, PlainSiaEventsBecomeOneLineEachAndAreAcknowledged) {
  receiver.Receive(route,
                   Framed("\"SIA-DCS\"0001RF3L77#1234[#1234|Nri1/BA003/FA12|Atest][Vhttp://c/1]"));
  EXPECT_EQ(station.lines,
            (std::vector<std::string>{"3077      1234BA0003", "3077      1234FA0012"}));
  EXPECT_EQ(route->sent, std::vector<std::string>{Framed("\"ACK\"0001RF3L77#1234[]")});
  EXPECT_TRUE(log.Has(Kind::All, "Receive DC-09 from TCP 10.0.0.5:4001"));
  EXPECT_TRUE(log.Has(Kind::All, "[Vhttp://c/1]"));  // extended data kept in the log
  EXPECT_TRUE(log.Has(Kind::Imp, "account 1234 is not in Talvero_dc09.ini"));
}

TEST_F(Dc09ReceiverTest, ContactIdBecomesTheUnitsLineWithTheAccountsReceiverAndLine) {
  receiver.SetKeys(ReadKeysText("1234 - 0 12/3\n"));
  receiver.Receive(route, Framed("\"ADM-CID\"0002L0#1234[#1234|1130 01 003]"));
  receiver.Receive(route, Framed("\"ADM-CID\"0003#ABC[|3130 01 003]"));
  EXPECT_EQ(station.lines,
            (std::vector<std::string>{"5123 181234E13001003", "5077 180ABCR13001003"}));
  EXPECT_EQ(Ids(), (std::vector<std::string>{"ACK", "ACK"}));
  EXPECT_FALSE(log.Has(Kind::Imp, "account 1234"));  // listed: nothing to tell
}

TEST_F(Dc09ReceiverTest, PublishedEncryptedMessagesAreOpenedAndAnsweredEncrypted) {
  receiver.SetKeys(
      ReadKeysText(fmt::format("12345 {} 0\nAAAB {} 0\n", kEncryptedEventKey, kEncryptedNullKey)));
  // The clock is set to the vector's timestamp so that it falls inside the time window.
  time.SetNow(At(2018, 10, 26, 7, 50, 30));
  receiver.Receive(route, kEncryptedEvent);
  EXPECT_EQ(station.lines, std::vector<std::string>{"3077     12345UT0000"});
  ASSERT_EQ(Ids(), std::vector<std::string>{"*ACK"});
  EXPECT_TRUE(log.Has(Kind::All, "Centrale,Zona1"));  // the decrypted text is shown

  time.SetNow(At(2020, 7, 5, 18, 24, 40));
  receiver.Receive(route, kEncryptedNull);
  EXPECT_EQ(station.lines.size(), 1u);  // a NULL makes no line
  ASSERT_EQ(Ids(), (std::vector<std::string>{"*ACK", "*ACK"}));
  const std::string inner = route->sent[1].substr(1, route->sent[1].size() - 2);
  std::string why;
  const auto ack = ReadHeader(CheckFrame(inner).content, why);
  ASSERT_TRUE(ack) << why;
  EXPECT_EQ(ack->sequence, "0000");
  EXPECT_EQ(ack->account, "AAAB");
  // The encrypted ACK's inside is "]" and then the receiver's current timestamp.
  EXPECT_EQ(WithoutPad(Decrypt(KeyOfText(kEncryptedNullKey).value(), ack->afterBracket).value()),
            "]" + Now());
}

TEST_F(Dc09ReceiverTest, AnAckLeavesOnlyOnceTheLinesAreDurable) {
  // A panel's answers, and its silences, are no answers sent to units.
  const uint64_t unitAcks = Metrics().acksSent;
  const uint64_t unitNacks = Metrics().nacksSent;
  auto batch = std::make_shared<SyncBatch>();
  station.sync = batch;
  // The fake route settles the sync just before the answers leave. A good settle lets the ACK go.
  route->beforeAnswers = [&] { batch->Settle(true); };
  receiver.Receive(route, Framed("\"SIA-DCS\"0001#1234[#1234|NBA1]"));
  EXPECT_EQ(route->sent, std::vector<std::string>{Framed("\"ACK\"0001#1234[]")});

  // The sync failed: no ACK, and the panel sends again.
  auto failed = std::make_shared<SyncBatch>();
  station.sync = failed;
  route->beforeAnswers = [&] { failed->Settle(false); };
  receiver.Receive(route, Framed("\"SIA-DCS\"0002#1234[#1234|NBA1]"));
  // After the failed sync, the route records a second entry, and AnswerId reads it as no answer,
  // so no ACK was sent.
  EXPECT_EQ(Ids(), (std::vector<std::string>{"ACK", ""}));

  // The line could not be written at all: nothing goes back.
  station.sync = nullptr;
  // A line that is not kept sends nothing at all, so sent stays at 2.
  station.keep = false;
  receiver.Receive(route, Framed("\"SIA-DCS\"0003#1234[#1234|NBA1]"));
  EXPECT_EQ(route->sent.size(), 2u);
  EXPECT_TRUE(log.Has(Kind::Imp, "not acknowledged"));
  EXPECT_EQ(Metrics().acksSent, unitAcks);
  EXPECT_EQ(Metrics().nacksSent, unitNacks);
}

// What the monitor shows of each account: the messages taken, with their
// answers; a refused message leaves no trace.
TEST_F(Dc09ReceiverTest, EachAccountsLastMessageIsKeptWithItsAnswer) {
  receiver.SetKeys(ReadKeysText("5555 0123456789ABCDEF 0\n"));
  // The changes made by SetKeys are taken first, so the final set holds only accounts whose
  // messages came.
  receiver.Accounts().TakeChanges();
  const std::string key = "0123456789ABCDEF";
  receiver.Receive(route, Sealed("\"*SIA-DCS\"0007#5555", key, "|#5555|Nri1/BA003]" + Now()));
  const TDateTime eventAt = time.Now();
  time.Advance(std::chrono::seconds(30));
  const auto udp = MakeTcpRoute("10.0.0.9", 6001);
  // The sender text is the kind, the address and the port of the route the last message came on.
  receiver.Receive(udp, Sealed("\"*NULL\"0008#5555", key, "]" + Now()));
  // Account 5555 has a key, so a plain message is refused and leaves its record as it was.
  receiver.Receive(route, Framed("\"SIA-DCS\"0009#5555[#5555|NBA1]"));  // plain: refused
  const PanelHeard* heard = receiver.Accounts().Find("5555");
  ASSERT_NE(heard, nullptr);
  EXPECT_EQ(heard->sender, "TCP 10.0.0.9:6001");
  EXPECT_EQ(heard->at, time.Now());
  EXPECT_EQ(heard->id, "NULL");
  EXPECT_TRUE(heard->encrypted);
  EXPECT_EQ(heard->keyBytes, 16u);
  EXPECT_EQ(heard->sequence, "0008");
  EXPECT_EQ(heard->answer, "ACK");
  EXPECT_EQ(heard->eventId, "SIA-DCS");
  EXPECT_EQ(heard->events, "Nri1/BA003");
  EXPECT_EQ(heard->eventAt, eventAt);

  // The account is stored as ABCD. 16:30:00 is about 569 seconds after the clock's 16:20:31, so
  // the answer is NAK.
  receiver.Receive(route, Framed("\"SIA-DCS\"0001#abcd[#abcd|NBA1]_16:30:00,09-24-2025"));
  ASSERT_NE(receiver.Accounts().Find("ABCD"), nullptr);
  EXPECT_EQ(receiver.Accounts().Find("ABCD")->answer, "NAK");
  EXPECT_FALSE(receiver.Accounts().Find("ABCD")->encrypted);
  receiver.Receive(route, Framed("\"SIA-DCS\"0002#1234[#1234|Xyz]"));
  EXPECT_EQ(receiver.Accounts().Find("1234")->answer, "DUH");
  station.keep = false;
  receiver.Receive(route, Framed("\"SIA-DCS\"0003#1234[#1234|NBA1]"));
  // A line that is not kept records "none" as the answer, with the message's sequence.
  EXPECT_EQ(receiver.Accounts().Find("1234")->answer, "none");
  EXPECT_EQ(receiver.Accounts().Find("1234")->sequence, "0003");
  EXPECT_EQ(receiver.Accounts().TakeChanges().accounts,
            (std::set<std::string>{"1234", "5555", "ABCD"}));
}

TEST_F(Dc09ReceiverTest, TimestampOutsideTheWindowGetsNakWithTheReceiversTime) {
  // Builds a timestamp that many seconds away from the receiver's clock.
  const auto at = [&](int seconds) {
    return TimestampText(AddMilliseconds(time.Now(), seconds * 1000));
  };
  const std::string nak = NakAnswer(time.Now());
  struct Case {
    int offset;
    bool taken;
  } cases[] = {{-40, true}, {20, true}, {-41, false}, {21, false}, {-3600, false}};
  for (const Case& c : cases) {
    route->sent.clear();
    station.lines.clear();
    receiver.Receive(route, Framed("\"SIA-DCS\"0001#1234[#1234|NBA1]" + at(c.offset)));
    EXPECT_EQ(route->sent, std::vector<std::string>{c.taken ? Framed("\"ACK\"0001#1234[]") : nak})
        << c.offset;
    EXPECT_EQ(station.lines.size(), c.taken ? 1u : 0u) << c.offset;
  }
}

// Every kind of bad message: its answer, and never a station line.
TEST_F(Dc09ReceiverTest, BadMessagesGetTheirAnswerAndNoLine) {
  // 7777's key has 13 characters, so its line is broken.
  receiver.SetKeys(ReadKeysText("5555 0123456789ABCDEF 0\n6666 - 0\n7777 0123456789ABC 0\n"));
  const std::string key = "0123456789ABCDEF";
  const std::string good = Framed("\"SIA-DCS\"0001#1234[#1234|NBA1]");
  std::string badCrc = good;
  // Byte 0 is the LF, so byte 2 is a CRC digit. Byte 8 is the last length digit.
  badCrc[2] = badCrc[2] == '0' ? '1' : '0';
  std::string badLength = good;
  badLength[8] = badLength[8] == '0' ? '1' : '0';
  struct Case {
    std::string name;
    std::string bytes;
    std::string answer;  // the answer's ID; empty: none
  } cases[] = {
      {"bad CRC", badCrc, ""},
      {"bad length", badLength, ""},
      {"truncated", good.substr(0, good.size() - 5), ""},
      {"no quote", Framed("SIA-DCS\"0001#1234[]"), "DUH"},
      {"unknown ID", Framed("\"SIA-XYZ\"0001#1234[#1234|NBA1]"), "DUH"},
      {"not whole blocks", Framed("\"*SIA-DCS\"0001#5555[0123456789ABCDEF"), "DUH"},
      {"wrong key", Sealed("\"*SIA-DCS\"0001#5555", "FEDCBA9876543210", "|#5555|NBA1]" + Now()),
       "DUH"},
      {"encrypted without time", Sealed("\"*SIA-DCS\"0001#5555", key, "|#5555|NBA1]"), "DUH"},
      {"too old", Sealed("\"*SIA-DCS\"0001#5555", key, "|#5555|NBA1]_16:19:00,09-24-2025"), "NAK"},
      {"too new", Framed("\"SIA-DCS\"0001#1234[#1234|NBA1]_16:20:30,09-24-2025"), "NAK"},
      {"SIA account too long", Framed("\"SIA-DCS\"0001#1234567[|NBA1]"), "DUH"},
      {"CID account too long", Framed("\"ADM-CID\"0001#12345[|1130 01 003]"), "DUH"},
      {"event not mappable", Framed("\"SIA-DCS\"0001#1234[#1234|Xyz]"), "DUH"},
      {"CID not mappable", Framed("\"ADM-CID\"0001#1234[#1234|9130 01 003]"), "DUH"},
      {"plain from an encrypting account", Framed("\"SIA-DCS\"0001#5555[#5555|NBA1]"), "DUH"},
      {"encrypted from an account without key",
       Sealed("\"*SIA-DCS\"0001#6666", key, "|#6666|NBA1]" + Now()), "DUH"},
      {"encrypted from an unknown account",
       Sealed("\"*SIA-DCS\"0001#8888", key, "|#8888|NBA1]" + Now()), "DUH"},
      {"account whose line is broken", Framed("\"SIA-DCS\"0001#7777[#7777|NBA1]"), "DUH"},
      {"data of another account", Sealed("\"*SIA-DCS\"0001#5555", key, "|#1234|NBA1]" + Now()),
       "DUH"},
      {"64 KB of garbage", std::string(64 * 1024, 'G'), ""},
  };
  int sender = 0;
  for (const Case& c : cases) {
    // A sender each, so every refusal has its line.
    const auto fresh = MakeTcpRoute(fmt::format("10.0.1.{}", ++sender), 5000);
    receiver.Receive(fresh, c.bytes);
    std::vector<std::string> ids;
    for (const std::string& answer : fresh->sent) {
      ids.push_back(AnswerId(answer));
    }
    EXPECT_EQ(ids,
              c.answer.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.answer})
        << c.name;
    EXPECT_TRUE(station.lines.empty()) << c.name;
  }
  // No refusal is logged as an error, only as important.
  EXPECT_TRUE(log.Texts(Kind::Err).empty());
  EXPECT_TRUE(log.Has(Kind::Imp, "a wrong CRC"));
  EXPECT_TRUE(log.Has(Kind::Imp, "the account 1234567 is longer than the 6 characters"));
  EXPECT_TRUE(log.Has(Kind::Imp, "account 5555 must encrypt"));
}

TEST_F(Dc09ReceiverTest, RefusalsOfOneSenderWriteABoundedLog) {
  const std::string junk = Framed("\"SIA-XYZ\"0001#1234[]");
  // 20000 refusals from one sender must leave fewer than 20 log entries.
  for (int i = 0; i < 10'000; ++i) {
    receiver.Receive(route, junk);
    receiver.Receive(route, std::string(100, 'x'));
  }
  EXPECT_LT(log.entries.size(), 20u);
  // Once two seconds have passed, one summary line counts the refused frames.
  time.Advance(std::chrono::seconds(2));
  EXPECT_TRUE(log.Has(Kind::Imp, "more rejected frames from 10.0.0.5"));
  // Each junk frame is readable, so it gets a DUH. The 100 'x' bytes get no answer.
  EXPECT_EQ(route->sent.size(), 10'000u);  // each still gets its DUH
}

TEST_F(Dc09ReceiverTest, MessagesInPiecesAndInOneDatagram) {
  const std::string first = Framed("\"SIA-DCS\"0001#1234[#1234|NBA1]");
  const std::string second = Framed("\"NULL\"0002#1234[]");
  const std::string both = first + second;
  // Over TCP the two messages come one byte at a time. They are joined into whole messages, and
  // nothing is left waiting afterwards.
  for (size_t i = 0; i < both.size(); ++i) {
    receiver.Receive(route, both.substr(i, 1));
  }
  EXPECT_EQ(Ids(), (std::vector<std::string>{"ACK", "ACK"}));
  EXPECT_EQ(receiver.Streams(), 0u);

  // A datagram is whole: the rest of a message in the next one is no message.
  const auto udp = MakeUdpBinding("10.0.0.7", 9000);
  // Both messages in one datagram are answered. A message split over two datagrams gets no answer
  // and makes no line.
  receiver.Receive(udp, both);
  receiver.Receive(udp, first.substr(0, 10));
  receiver.Receive(udp, first.substr(10));
  ASSERT_EQ(udp->sent.size(), 2u);
  // One line comes from the TCP message and one from the first UDP message. The NULL messages make
  // none.
  EXPECT_EQ(station.lines.size(), 2u);
}

TEST_F(Dc09ReceiverTest, UnknownAccountsAsTheSettingSays) {
  const std::string plain = Framed("\"SIA-DCS\"0001#4321[#4321|NBA1]");
  const std::string key = "00112233445566778899AABBCCDDEEFF";
  const std::string sealed = Sealed("\"*SIA-DCS\"0001#4321", key, "|#4321|NBA1]" + Now());

  // refuse answers DUH. any, with a port key, takes plain messages and messages sealed with the
  // port key.
  receiver.SetKeys(ReadKeysText("unknown-accounts refuse\n"));
  receiver.Receive(route, plain);
  receiver.SetKeys(ReadKeysText("unknown-accounts any\nport-key " + key + "\n"));
  receiver.Receive(route, plain);
  receiver.Receive(route, sealed);
  receiver.Receive(route, plain);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"DUH", "ACK", "*ACK", "ACK"}));
  EXPECT_EQ(station.lines.size(), 3u);
  // Told the first time it is heard, not every time.
  size_t told = 0;
  // The note about unknown accounts is logged the first time the account is heard, not for each
  // message.
  for (const std::string& text : log.Texts(Kind::Imp)) {
    told += text.find("messages are taken") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(told, 1u);
}

}  // namespace
}  // namespace talvero::dc09
