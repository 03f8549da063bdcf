#include "platform/connection_share.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace talvero {
namespace {

struct Peer : EvictableConnection {
  explicit Peer(ConnectionShare& share, std::string name) : share(share), name(std::move(name)) {}
  void Evict() override {
    evicted = true;
    share.Leave(*this);
  }
  ConnectionShare& share;
  std::string name;
  bool evicted = false;
};

struct Peers {
  explicit Peers(ConnectionShare& share) : share(share) {}
  Peer& Enter(const std::string& source) {
    all.push_back(std::make_unique<Peer>(share, source + "#" + std::to_string(all.size())));
    share.Enter(*all.back(), source);
    return *all.back();
  }
  std::vector<std::string> Evicted() const {
    std::vector<std::string> names;
    for (const auto& peer : all) {
      if (peer->evicted) {
        names.push_back(peer->name);
      }
    }
    return names;
  }
  ConnectionShare& share;
  std::vector<std::unique_ptr<Peer>> all;
};

TEST(ConnectionShare, ANewcomerTakesThePlaceHeldLongest) {
  ConnectionShare share(3, 3);
  Peers peers(share);
  peers.Enter("10.0.0.1");
  Peer& second = peers.Enter("10.0.0.1");
  peers.Enter("10.0.0.1");
  share.Enter(second, "10.0.0.1");  // entering again moves it to the back
  peers.Enter("10.0.0.1");
  EXPECT_EQ(peers.Evicted(), (std::vector<std::string>{"10.0.0.1#0"}));
  peers.Enter("10.0.0.1");
  EXPECT_EQ(peers.Evicted(), (std::vector<std::string>{"10.0.0.1#0", "10.0.0.1#2"}));
  EXPECT_EQ(share.Size(), 3u);
}

// A flood from one address pushes out only its own connections: the
// operator's, from elsewhere, keeps its place however long it has held it.
TEST(ConnectionShare, OneSourceHoldsAtMostItsShareAndANewcomerPushesOutTheFullestSource) {
  ConnectionShare share(4, 2);
  Peers peers(share);
  Peer& operatorPage = peers.Enter("192.0.2.7");
  for (int i = 0; i < 50; ++i) {
    peers.Enter("198.51.100.9");
  }
  EXPECT_FALSE(operatorPage.evicted);
  EXPECT_EQ(share.Held("198.51.100.9"), 2u);
  EXPECT_EQ(share.Size(), 3u);

  // Full: a newcomer from a third source takes from the fullest source, not
  // the place held longest (the operator's).
  peers.Enter("203.0.113.5");
  peers.Enter("203.0.113.6");
  EXPECT_FALSE(operatorPage.evicted);
  EXPECT_EQ(share.Size(), 4u);
  EXPECT_EQ(share.Held("198.51.100.9"), 1u);

  // Sources holding as many: the one whose place is oldest gives way.
  peers.Enter("203.0.113.6");
  EXPECT_TRUE(operatorPage.evicted);
  EXPECT_EQ(share.Held("203.0.113.6"), 2u);
}

TEST(ConnectionShare, APlaceLeftIsFreeAgain) {
  ConnectionShare share(2, 1);
  Peers peers(share);
  Peer& a = peers.Enter("10.0.0.1");
  share.Leave(a);
  share.Leave(a);  // a second time changes nothing
  EXPECT_EQ(share.Held("10.0.0.1"), 0u);
  peers.Enter("10.0.0.1");
  peers.Enter("10.0.0.2");
  EXPECT_TRUE(peers.Evicted().empty());
  EXPECT_FALSE(share.Holds(a));
}

}  // namespace
}  // namespace talvero
