/*
 * Tests the DC-09 codec pieces on their own: the CRC-16/ARC checksum, frame checks of CRC, length
 * and form, header and body parsing, splitting the data part, the AES-style cipher with its keys
 * and pad, and the ACK, NAK and DUH answers. Most tests start from the vectors in
 * dc09/vectors.hpp. They pass each vector through CheckFrame and then ReadHeader, and hand the
 * header's afterBracket to Decrypt or ReadBody. This follows the order in which the receiver
 * itself handles a message. Times come from VirtualTime's At, so the timestamps and the NAK bytes
 * stay the same on every run.
 */
#include <gtest/gtest.h>

#include <string>

#include "dc09/answers.hpp"
#include "dc09/cipher.hpp"
#include "dc09/crc16.hpp"
#include "dc09/message.hpp"
#include "dc09/vectors.hpp"
#include "support/virtual_time.hpp"

namespace talvero::dc09 {
namespace {

using namespace testing;
using talvero::testing::At;

// 0xBB3D is the standard check value of CRC-16/ARC over the nine digits. The empty input keeps the
// initial value 0.
TEST(Crc16Arc, CheckValue) {
  EXPECT_EQ(Crc16Arc("123456789"), 0xBB3D);
  EXPECT_EQ(Crc16Arc(""), 0);
}

// Four bytes at a time, then the rest one by one: every length and every byte
// value agree with the CRC computed a bit at a time.
TEST(Crc16Arc, AgreesWithTheBitwiseDefinitionAtEveryLength) {
  // A reference CRC computed one bit at a time. Each byte is XORed into the low end, then shifted
  // right eight times, and 0xA001, the reflected form of the ARC polynomial, is XORed in whenever
  // a 1 bit falls out.
  const auto bitwise = [](std::string_view bytes) {
    uint16_t crc = 0;
    for (const char c : bytes) {
      crc ^= static_cast<uint8_t>(c);
      for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                             : static_cast<uint16_t>(crc >> 1);
      }
    }
    return crc;
  };
  std::string bytes;
  // The string grows by one byte per round, so lengths 1 to 300 are all checked. This covers every
  // remainder left over after the four-byte steps.
  for (int i = 0; i < 300; ++i) {
    // Since 151 is odd, i*151+7 takes each of the 256 byte values once in any 256 consecutive
    // rounds. For example, i=0 gives 7, i=1 gives 158, and i=2 gives 309&0xFF=53.
    bytes.push_back(static_cast<char>((i * 151 + 7) & 0xFF));
    ASSERT_EQ(Crc16Arc(bytes), bitwise(bytes)) << "length " << bytes.size();
  }
}

// Each published message's CRC and length are those of its quoted span.
TEST(Dc09Frame, PublishedVectorsPassTheirChecks) {
  for (const std::string_view message :
       {kPlainWithRL, kPlainEmpty, kNak, kEncryptedEvent, kEncryptedNull}) {
    // CheckFrame gets the inner bytes, which still start with the four CRC digits and the four
    // length digits.
    const CheckedFrame frame = CheckFrame(Inner(message));
    EXPECT_EQ(frame.fault, FrameFault::None) << message;
    // The content is the message without its 9 leading bytes (LF, 4 CRC digits, 4 length digits)
    // and without the trailing CR, so 10 bytes fewer in all.
    EXPECT_EQ(frame.content, message.substr(9, message.size() - 10));
  }
  // Published as E5D50078: the CRC is right, while its 52 bytes make the
  // length 0034, so that message would be refused for its length.
  EXPECT_EQ(Crc16Arc(kNoAccountSpan), 0xE5D5);
  // 0x34 is 52, the span's byte count. 0x78 would be 120.
  EXPECT_EQ(kNoAccountSpan.size(), 0x34u);
  EXPECT_EQ(CheckFrame("E5D50034" + std::string(kNoAccountSpan)).fault, FrameFault::None);
  // The same span with the length field 0078 keeps the right CRC but fails on length. This shows
  // that the length is checked on its own, apart from the CRC.
  EXPECT_EQ(CheckFrame("E5D50078" + std::string(kNoAccountSpan)).fault, FrameFault::Length);
  // The same bytes framed by this system's writer.
  EXPECT_EQ(Framed(Inner(kPlainWithRL).substr(8)), kPlainWithRL);
}

// Each case breaks a correct frame in exactly one way. A changed CRC field or a changed content
// byte gives Crc. A wrong length field, a cut-off end or an extra byte gives Length. A header
// shorter than eight characters, a non-hex length digit or no bytes at all gives Form.
TEST(Dc09Frame, FaultsOfCrcLengthAndForm) {
  const std::string good(Inner(kPlainWithRL));
  struct Case {
    std::string message;
    FrameFault fault;
  } cases[] = {
      {"F4D3" + good.substr(4), FrameFault::Crc},
      {good.substr(0, 8) + good.substr(8, 20) + "X" + good.substr(29), FrameFault::Crc},
      {good.substr(0, 4) + "0028" + good.substr(8), FrameFault::Length},
      {good.substr(0, good.size() - 1), FrameFault::Length},  // truncated
      {good + "]", FrameFault::Length},
      {"F4D2002", FrameFault::Form},
      {"F4D2 029" + good.substr(8), FrameFault::Form},
      {"", FrameFault::Form},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckFrame(c.message).fault, c.fault) << c.message;
  }
}

// A header is read in this order: the quoted ID, four sequence digits, an optional R and an
// optional L field, then '#' and the account, up to '['. Everything after the '[', including the
// closing ']', ends up in afterBracket.
TEST(Dc09Header, ReadsTheFieldsThatCameAndOnlyThose) {
  std::string why;
  const auto full = ReadHeader(CheckFrame(Inner(kPlainWithRL)).content, why);
  ASSERT_TRUE(full) << why;
  EXPECT_EQ(full->id, "SIA-DCS");
  EXPECT_FALSE(full->encrypted);
  EXPECT_EQ(full->sequence, "0001");
  EXPECT_EQ(full->receiver, "F3");
  EXPECT_EQ(full->line, "77");
  EXPECT_EQ(full->account, "1234");
  EXPECT_EQ(full->afterBracket, "#1234|NRR|Atest]");

  // Without R and L fields, receiver and line stay empty optionals rather than empty strings. This
  // is how AckAnswer later tells which fields to echo.
  const auto bare = ReadHeader("\"SIA-DCS\"0001#4321[#4321|Nri2BA7]", why);
  ASSERT_TRUE(bare) << why;
  EXPECT_FALSE(bare->receiver);
  EXPECT_FALSE(bare->line);
  EXPECT_EQ(bare->account, "4321");

  // The vector's ID is read as "NULL" with encrypted set. This means a leading '*' inside the
  // quotes marks encryption and is not kept in the ID.
  const auto sealed = ReadHeader(CheckFrame(Inner(kEncryptedNull)).content, why);
  ASSERT_TRUE(sealed) << why;
  EXPECT_TRUE(sealed->encrypted);
  EXPECT_EQ(sealed->id, "NULL");
  EXPECT_EQ(sealed->account, "AAAB");
}

TEST(Dc09Header, RefusesWhatCannotBeRead) {
  // Each content breaks one rule. Taken together, they show that the sequence is exactly four
  // digits, the receiver has at most six digits and the account is 3 to 16 hex characters.
  for (const std::string_view content : {
           "SIA-DCS\"0001#1234[]",                 // no '"'
           "\"SIA-DCS0001#1234[]",                 // no closing '"'
           "\"SIA-DCS\"001#1234[]",                // three-digit sequence
           "\"SIA-DCS\"0001R#1234[]",              // R without digits
           "\"SIA-DCS\"0001R1234567#1234[]",       // receiver of 7 digits
           "\"SIA-DCS\"0001L0x#1234[]",            // junk after the line
           "\"SIA-DCS\"000112[]",                  // no '#'
           "\"SIA-DCS\"0001#12[]",                 // account of 2
           "\"SIA-DCS\"0001#12345678901234567[]",  // account of 17
           "\"SIA-DCS\"0001#12G4[]",               // not hexadecimal
           "\"SIA-DCS\"0001#1234",                 // no '['
       }) {
    std::string why;
    // A refusal also has to leave a reason in why, which the receiver writes to its log.
    EXPECT_FALSE(ReadHeader(content, why)) << content;
    EXPECT_FALSE(why.empty()) << content;
  }
}

// The body is the data up to the first ']', then any number of bracketed extended blocks, then an
// optional timestamp "_HH:MM:SS,MM-DD-YYYY". Here 09-25-2019 14:12:04 must equal At(2019, 9, 25,
// 14, 12, 4).
TEST(Dc09Body, DataExtendedBlocksAndTimestamp) {
  std::string why;
  const auto body =
      ReadBody("#1234|Nri1/BA003][X010E200N45][V http://cam/1.jpg]_14:12:04,09-25-2019", why);
  ASSERT_TRUE(body) << why;
  EXPECT_EQ(body->data, "#1234|Nri1/BA003");
  EXPECT_EQ(body->extended, (std::vector<std::string>{"X010E200N45", "V http://cam/1.jpg"}));
  ASSERT_TRUE(body->timestamp);
  EXPECT_EQ(*body->timestamp, At(2019, 9, 25, 14, 12, 4));

  // A lone ']' is a valid body: empty data, no blocks and no timestamp.
  const auto plain = ReadBody("]", why);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->data, "");
  EXPECT_FALSE(plain->timestamp);

  // The refused bodies are: no closing ']', text after ']' that is neither a block nor a
  // timestamp, a two-digit year, hour 25, 30 February, a block left open, and a '[' inside the
  // data.
  for (const std::string_view bad :
       {"#1234|NBA1", "#1234|NBA1]junk", "a]_14:12:04,09-25-19", "a]_25:12:04,09-25-2019",
        "a]_14:12:04,02-30-2019", "a][X1", "a[b]"}) {
    EXPECT_FALSE(ReadBody(bad, why)) << bad;
  }
}

// A leading '#' takes the account up to the first '|'. A leading '|' alone means there is no
// account. The events run to the next '|', and each later '|' field goes into more. Data with no
// '|', as in the Contact ID form, is all events.
TEST(Dc09Body, SplitDataKeepsAccountEventsAndTheRest) {
  struct Case {
    std::string_view data;
    std::optional<std::string> account;
    std::string events;
    std::vector<std::string> more;
  } cases[] = {
      {"#1234|NRR|Atest", "1234", "NRR", {"Atest"}},
      {"|Nri1/CL501", std::nullopt, "Nri1/CL501", {}},
      {"|#12345|Nri0", "12345", "Nri0", {}},
      {"1130 01 003", std::nullopt, "1130 01 003", {}},
      {"", std::nullopt, "", {}},
      {"#AB", "AB", "", {}},
  };
  for (const Case& c : cases) {
    const DataParts parts = SplitData(c.data);
    EXPECT_EQ(parts.account, c.account) << c.data;
    EXPECT_EQ(parts.events, c.events) << c.data;
    EXPECT_EQ(parts.more, c.more) << c.data;
  }
}

// pad is the number of random bytes in front of the plain text after decryption. WithoutPad has to
// find the text's start on its own, without being told this count.
TEST(Dc09Cipher, PublishedEncryptedVectorsOpenToTheirText) {
  struct Case {
    std::string_view message;
    std::string_view key;
    std::string_view text;
    size_t pad;
  } cases[] = {{kEncryptedEvent, kEncryptedEventKey, kEncryptedEventText, 16},
               {kEncryptedNull, kEncryptedNullKey, kEncryptedNullText, 11}};
  for (const Case& c : cases) {
    std::string why;
    const auto header = ReadHeader(CheckFrame(Inner(c.message)).content, why);
    ASSERT_TRUE(header) << why;
    const std::optional<Key> key = KeyOfText(c.key);
    ASSERT_TRUE(key);
    // afterBracket holds the hex ciphertext. Decrypt turns it back into bytes and refuses anything
    // that is not whole blocks.
    const std::optional<std::string> opened = Decrypt(*key, header->afterBracket);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->size(), c.pad + c.text.size());
    EXPECT_EQ(opened->substr(c.pad), c.text);
    EXPECT_EQ(WithoutPad(*opened), c.text);
    // Any letter case of the ciphertext.
    std::string upper = header->afterBracket;
    // Upper-casing every hex digit must give the same plain text, so Decrypt reads a-f and A-F
    // alike.
    for (char& ch : upper) {
      ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    EXPECT_EQ(Decrypt(*key, upper), opened);
  }
}

// KeyOfText takes 16, 24 or 32 characters as the key bytes themselves, and 32, 48 or 64 hex digits
// as the hex form of 16, 24 or 32 bytes. When all 32 characters are hex, the hex reading wins.
// Quotes always force the text reading. Any other length, or 48 characters that are not all hex,
// gives no key.
TEST(Dc09Cipher, KeysAsHexDigitsOrText) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"0123456789ABCDEF", "0123456789ABCDEF"},  // 16 characters: text
      {"000102030405060708090a0b0c0d0e0f", std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09"
                                                       "\x0a\x0b\x0c\x0d\x0e\x0f",
                                                       16)},
      {"\"000102030405060708090a0b0c0d0e0f\"", "000102030405060708090a0b0c0d0e0f"},  // quoted: text
      {"abcdefghijklmnopqrstuvwxyz123456", "abcdefghijklmnopqrstuvwxyz123456"},      // 32, not hex
      {"abcdefghijklmnopqrstuvwx", "abcdefghijklmnopqrstuvwx"},                      // 24: text
      {std::string(48, 'a'), std::string(24, '\xaa')},
      {std::string(64, 'F'), std::string(32, '\xff')},
      {"0123456789ABCDE", std::nullopt},
      {std::string(48, 'g'), std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<Key> key = KeyOfText(c.text);
    ASSERT_EQ(key.has_value(), c.bytes.has_value()) << c.text;
    if (key) {
      EXPECT_EQ(key->bytes, *c.bytes) << c.text;
    }
  }
}

TEST(Dc09Cipher, EveryKeySizeSealsWhatItOpensAndRefusesBrokenCiphertext) {
  // The same round trip is run with the three AES key sizes of 16, 24 and 32 bytes.
  for (const size_t size : {16, 24, 32}) {
    const Key key{std::string(size, 'k')};
    const std::string inside = "|#1234|Nri1/BA003]_14:12:04,09-25-2019";
    // PadFor must give at least one byte and bring the total to a multiple of 16. The inside here
    // is 38 bytes, so the pad is 10, 26 or a similar length. It must not contain '|', '[' or ']',
    // since WithoutPad uses these characters to find where the text starts.
    const std::string pad = PadFor(inside);
    ASSERT_GE(pad.size(), 1u);
    ASSERT_EQ((pad.size() + inside.size()) % 16, 0u);
    EXPECT_EQ(pad.find_first_of("|[]"), std::string::npos);
    const std::string hex = EncryptToHex(key, pad + inside);
    EXPECT_EQ(WithoutPad(Decrypt(key, hex).value()), inside);
    // Another key opens it to bytes that are no message.
    EXPECT_FALSE(WithoutPad(Decrypt(Key{std::string(size, 'K')}, hex).value()));
    // Dropping 2 digits leaves a length that is not a whole number of 32-digit blocks. Keeping 30
    // digits leaves 15 bytes, which is short of one block.
    EXPECT_FALSE(Decrypt(key, hex.substr(2)));      // not whole blocks
    EXPECT_FALSE(Decrypt(key, hex.substr(0, 30)));  // one block less two digits
    std::string notHex = hex;
    notHex[0] = 'Z';
    EXPECT_FALSE(Decrypt(key, notHex));
    EXPECT_FALSE(Decrypt(key, ""));
  }
}

// The ACK repeats the sequence and exactly the R, L and account fields that came, and has empty
// brackets. The timestamp argument is not used for plain answers.
TEST(Dc09Answers, AckEchoesExactlyTheFieldsThatCame) {
  std::string why;
  const TDateTime now = At(2025, 9, 24, 16, 20, 1);
  const auto full = ReadHeader("\"SIA-DCS\"0001RF3L77#1234[]", why);
  EXPECT_EQ(AckAnswer(*full, nullptr, now), Framed("\"ACK\"0001RF3L77#1234[]"));
  const auto bare = ReadHeader("\"SIA-DCS\"0042#4321[#4321|Nri2BA7]", why);
  EXPECT_EQ(AckAnswer(*bare, nullptr, now), Framed("\"ACK\"0042#4321[]"));
  EXPECT_EQ(DuhAnswer(&*bare), Framed("\"DUH\"0042#4321[]"));
  // With no header that could be read, the DUH carries a zero sequence and zero R, L and A fields.
  EXPECT_EQ(DuhAnswer(nullptr), Framed("\"DUH\"0000R0L0A0[]"));
  // The published NAK, byte for byte.
  EXPECT_EQ(NakAnswer(now), kNak);
}

// An encrypted message gets "*ACK". Its bracket holds, under the account's key, a pad followed by
// "]" and the receiver's timestamp, so here "_07:50:30,10-26-2018".
TEST(Dc09Answers, EncryptedAckCarriesPadAndTheReceiversTime) {
  std::string why;
  const auto header = ReadHeader("\"*SIA-DCS\"0018R1L2#12345[00]", why);
  const Key key = KeyOfText(kEncryptedEventKey).value();
  const std::string ack = AckAnswer(*header, &key, At(2018, 10, 26, 7, 50, 30));
  // The first and last bytes are the framing bytes around the inner frame.
  const std::string inner = ack.substr(1, ack.size() - 2);
  const CheckedFrame frame = CheckFrame(inner);
  ASSERT_EQ(frame.fault, FrameFault::None);
  const auto answer = ReadHeader(frame.content, why);
  ASSERT_TRUE(answer) << why;
  EXPECT_EQ(answer->id, "ACK");
  EXPECT_TRUE(answer->encrypted);
  EXPECT_EQ(answer->sequence, "0018");
  EXPECT_EQ(answer->receiver, "1");
  EXPECT_EQ(answer->line, "2");
  EXPECT_EQ(answer->account, "12345");
  EXPECT_EQ(WithoutPad(Decrypt(key, answer->afterBracket).value()), "]_07:50:30,10-26-2018");
}

}  // namespace
}  // namespace talvero::dc09
