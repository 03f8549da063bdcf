#include "dc09/message_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dc09/vectors.hpp"

namespace talvero::dc09 {
namespace {

using namespace testing;

struct Read {
  std::vector<std::string> messages;
  size_t dropped = 0;
};

Read Drain(MessageReader& reader) {
  Read read;
  while (auto item = reader.Next()) {
    read.dropped += item->dropped;
    if (!item->message.empty()) {
      read.messages.push_back(item->message);
    }
  }
  return read;
}

TEST(Dc09Reader, MessagesInPiecesAndSeveralInOneRead) {
  const std::string two = std::string(kPlainWithRL) + std::string(kEncryptedNull);
  // Every way of cutting the stream in two gives the same two messages.
  for (size_t cut = 0; cut <= two.size(); ++cut) {
    MessageReader reader;
    reader.Feed(two.substr(0, cut));
    Read read = Drain(reader);
    reader.Feed(two.substr(cut));
    const Read rest = Drain(reader);
    read.messages.insert(read.messages.end(), rest.messages.begin(), rest.messages.end());
    EXPECT_EQ(read.messages, (std::vector<std::string>{std::string(Inner(kPlainWithRL)),
                                                       std::string(Inner(kEncryptedNull))}))
        << cut;
    EXPECT_EQ(read.dropped + rest.dropped, 0u) << cut;
    EXPECT_EQ(reader.Waiting(), 0u);
  }
}

TEST(Dc09Reader, BytesOutsideMessagesAreDroppedAndCounted) {
  MessageReader reader;
  // Garbage, a start cut off by the next LF, a message, and a start still waiting.
  reader.Feed("junk\n1234\"SIA" + std::string(kPlainEmpty) + "\nF4D2");
  const Read read = Drain(reader);
  EXPECT_EQ(read.messages, std::vector<std::string>{std::string(Inner(kPlainEmpty))});
  EXPECT_EQ(read.dropped, 4u + 9u);
  EXPECT_EQ(reader.Waiting(), 5u);
}

TEST(Dc09Reader, HoldsNoMoreThanItsLimitWithoutAWholeMessage) {
  MessageReader reader;
  const std::string garbage(64 * 1024, 'x');
  reader.Feed(garbage);
  EXPECT_EQ(Drain(reader).dropped, garbage.size());
  // A start that never ends: what waits stays within the limit.
  reader.Feed("\n");
  for (int i = 0; i < 100; ++i) {
    reader.Feed(std::string(1000, 'y'));
    Drain(reader);
    ASSERT_LE(reader.Waiting(), MessageReader::kMaxWaiting);
  }
  // A whole message after the flood is still read.
  reader.Feed(kPlainEmpty);
  EXPECT_EQ(Drain(reader).messages, std::vector<std::string>{std::string(Inner(kPlainEmpty))});
}

}  // namespace
}  // namespace talvero::dc09
