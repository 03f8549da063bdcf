/*
 * Tests the panel message functions without sockets. Messages built from PanelSpecs are read back
 * with the dc09 frame, header and body readers. CheckPanelAnswer is run against answers built with
 * dc09 and against literal ones. Complete messages are cut from a byte stream that arrives in
 * pieces. A fixed time and key make every built message the same on each run.
 */
#include "panel_sim/panel_message.hpp"

#include <gtest/gtest.h>

#include "dc09/answers.hpp"
#include "dc09/message.hpp"
#include "panel_sim/panel_traffic.hpp"
#include "support/virtual_time.hpp"

namespace talvero {
namespace {

using talvero::testing::At;

const TDateTime kNow = At(2025, 9, 24, 16, 20, 1);
const dc09::Key kKey = dc09::KeyOfText("00112233445566778899AABBCCDDEEFF").value();

// The message as the receiver reads it: its header, and its body opened.
struct Read {
  dc09::Header header;
  dc09::Body body;
};
Read ReadBack(const std::string& message, const PanelSpec& spec) {
  // Drops the leading LF and trailing CR before the frame check, as CheckPanelAnswer does with
  // answers.
  const std::string inner = message.substr(1, message.size() - 2);
  const dc09::CheckedFrame frame = dc09::CheckFrame(inner);
  EXPECT_EQ(frame.fault, dc09::FrameFault::None) << message;
  std::string why;
  const auto header = dc09::ReadHeader(frame.content, why);
  EXPECT_TRUE(header) << why;
  std::string tail = header->afterBracket;
  if (spec.key) {
    // For an encrypted message afterBracket is the ciphertext; value() throws when decryption or
    // unpadding fails, which fails the test.
    tail = dc09::WithoutPad(dc09::Decrypt(*spec.key, tail).value()).value();
  }
  const auto body = dc09::ReadBody(tail, why);
  EXPECT_TRUE(body) << why;
  return {*header, *body};
}

TEST(PanelMessage, TheReceiverReadsWhatThePanelSends) {
  PanelSpec plain;
  plain.receiver = "12";
  plain.line = "3";
  const Read p = ReadBack(PanelMessage(plain, 42, "Nri1/BA003", kNow), plain);
  EXPECT_EQ(p.header.id, "SIA-DCS");
  // Sequence 42 is written as four digits.
  EXPECT_EQ(p.header.sequence, "0042");
  EXPECT_EQ(p.header.receiver, "12");
  EXPECT_EQ(p.header.line, "3");
  // The body data is "#" account "|" events, with the default account.
  EXPECT_EQ(p.body.data, "#1234|Nri1/BA003");
  EXPECT_EQ(p.body.timestamp->ms, kNow.ms);

  PanelSpec sealed;
  sealed.id = "ADM-CID";
  sealed.account = "ABC";
  sealed.key = kKey;
  sealed.offsetSeconds = -60;  // NAK territory
  // 10'007 modulo 10000 gives 7, written "0007".
  const Read s = ReadBack(PanelMessage(sealed, 10'007, "1130 01 003", kNow), sealed);
  EXPECT_TRUE(s.header.encrypted);
  EXPECT_EQ(s.header.sequence, "0007");
  // No receiver was set, so the header has no R field.
  EXPECT_FALSE(s.header.receiver);
  EXPECT_EQ(s.body.data, "|#ABC|1130 01 003");  // the data after the pad begins with its '|'

  // An offset of -60 s moves the sent timestamp 60'000 ms earlier.
  EXPECT_EQ(s.body.timestamp->ms, kNow.ms - 60'000);

  PanelSpec null;
  null.id = "NULL";
  null.timestamp = false;
  // NULL carries no data. timestamp is false and there is no key, so the framed text ends right
  // after the empty brackets.
  EXPECT_EQ(PanelMessage(null, 1, "ignored", kNow), dc09::Framed("\"NULL\"0001#1234[]"));
}

TEST(PanelMessage, AnswersAreCheckedAgainstTheMessage) {
  PanelSpec plain;
  plain.receiver = "12";
  PanelSpec sealed = plain;
  sealed.key = kKey;
  // Fills only the header fields that CheckPanelAnswer compares against the message.
  const auto header = [](std::string seq, std::optional<std::string> r, std::string account) {
    dc09::Header h;
    h.sequence = std::move(seq);
    h.receiver = std::move(r);
    h.account = std::move(account);
    return h;
  };
  const dc09::Key otherKey = dc09::KeyOfText("AAAAAAAAAAAAAAAA").value();
  const struct {
    std::string name;
    std::string answer;
    // A reference to plain or sealed, both of which outlive the array.
    const PanelSpec& spec;
    PanelAnswerKind kind;
  } cases[] = {
      {"ACK", dc09::AckAnswer(header("0005", "12", "1234"), nullptr, kNow), plain,
       PanelAnswerKind::Ack},
      {"*ACK", dc09::AckAnswer(header("0005", "12", "1234"), &kKey, kNow), sealed,
       PanelAnswerKind::Ack},
      {"another sequence", dc09::AckAnswer(header("0006", "12", "1234"), nullptr, kNow), plain,
       PanelAnswerKind::Bad},
      {"another account", dc09::AckAnswer(header("0005", "12", "1235"), nullptr, kNow), plain,
       PanelAnswerKind::Bad},
      {"R not echoed", dc09::AckAnswer(header("0005", std::nullopt, "1234"), nullptr, kNow), plain,
       PanelAnswerKind::Bad},
      {"plain ACK to an encrypted message",
       dc09::AckAnswer(header("0005", "12", "1234"), nullptr, kNow), sealed, PanelAnswerKind::Bad},
      {"*ACK under another key", dc09::AckAnswer(header("0005", "12", "1234"), &otherKey, kNow),
       sealed, PanelAnswerKind::Bad},
      {"published NAK", "\nE4410025\"NAK\"0000R0L0A0[]_16:20:01,09-24-2025\r", plain,
       PanelAnswerKind::Nak},
      {"DUH", dc09::DuhAnswer(nullptr), plain, PanelAnswerKind::Duh},
      {"wrong CRC", "\n0000001A\"ACK\"0005R12#1234[]\r", plain, PanelAnswerKind::Bad},
      {"no CR", "\n7B350010\"ACK\"0001#1234[]", plain, PanelAnswerKind::Bad},
  };
  for (const auto& c : cases) {
    // Every case is checked against sequence 5, so answers echoing "0005" can match and "0006"
    // cannot.
    const PanelAnswer checked = CheckPanelAnswer(c.answer, c.spec, 5);
    EXPECT_EQ(checked.kind, c.kind) << c.name << ": " << checked.problem;
  }
  // cases[7] is the NAK and cases[1] the *ACK; these indexes depend on the order of the array
  // above.
  const PanelAnswer nak = CheckPanelAnswer(cases[7].answer, plain, 5);
  EXPECT_EQ(nak.receiverTime->ms, kNow.ms);
  const PanelAnswer sealedAck = CheckPanelAnswer(cases[1].answer, sealed, 5);
  EXPECT_EQ(sealedAck.receiverTime->ms, kNow.ms);
}

TEST(PanelMessage, MessagesAreCutFromAStream) {
  // Text before the first LF is discarded, and "\nB" stays in the stream until its CR arrives.
  std::string stream = "junk\nA\r\nB";
  EXPECT_EQ(CutPanelMessage(stream), "\nA\r");
  EXPECT_EQ(CutPanelMessage(stream), std::nullopt);
  stream += "C\r";
  EXPECT_EQ(CutPanelMessage(stream), "\nBC\r");
  EXPECT_TRUE(stream.empty());
}

}  // namespace
}  // namespace talvero
