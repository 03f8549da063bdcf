// The standard panels' receiving end with any bytes, over a TCP route (in
// pieces) and a UDP binding. The first byte chooses: bit 0 UDP, bit 1 the rest
// framed with its right CRC and length (so the fuzzer reaches the header, the
// cipher and the events behind them), bit 2 TCP reads cut at every 0xFF byte.
// Nothing may crash or reach "Errors"; every answer is one whole checked
// message; every station line is printable and no heartbeat; the reader never
// holds more than its bound.
#include <memory>
#include <string>
#include <vector>

#include "dc09/answers.hpp"
#include "dc09/message.hpp"
#include "dc09/receiver.hpp"
#include "fuzz_support.hpp"
#include "station/station_line.hpp"
#include "support/fake_transport.hpp"
#include "support/virtual_time.hpp"

namespace talvero {
namespace {

class LineSink final : public StationOutlet {
 public:
  LineKept AddAlarmEvent(uint16_t, std::string_view, std::string_view, std::string_view,
                         std::string_view) override {
    fuzzing::Finding("a panel's message became a unit's alarm");
  }
  LineKept AddPanelLine(std::string line) override {
    for (const char c : line) {
      if (c < 0x20 || c > 0x7E) {
        fuzzing::Finding("a station line holds a byte outside printable ASCII");
      }
    }
    if (IsHeartbeat(line)) {
      fuzzing::Finding("a station line passes for the heartbeat");
    }
    return {true, {}};
  }
  void Send_CommRestore_ifNeed(uint16_t) override {}
};

struct Rig {
  Settings settings;
  testing::VirtualTime time{testing::At(2018, 10, 26, 7, 50, 30)};
  testing::RecordingLogger log;
  LineSink station;
  dc09::Receiver receiver{station, settings, time, time, time, log, HostKind::Service};
  Rig() {
    receiver.SetKeys(
        dc09::ReadKeysText("12345 0123456789ABCDEF 0\n"
                           "AAAB \"AAAAAAAAAAAAAAAA\" 0 12/3\n"
                           "1234 - 0\n"
                           "unknown-accounts any\n"
                           "port-key 00112233445566778899AABBCCDDEEFF\n"));
  }
};

void CheckAnswers(const std::vector<std::string>& sent) {
  for (const std::string& answer : sent) {
    if (answer.size() < 2 || answer.front() != '\n' || answer.back() != '\r' ||
        dc09::CheckFrame(std::string_view(answer).substr(1, answer.size() - 2)).fault !=
            dc09::FrameFault::None) {
      fuzzing::Finding("an answer that is no whole checked message");
    }
  }
}

}  // namespace
}  // namespace talvero

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvero;
  if (size < 1) {
    return 0;
  }
  const uint8_t choice = data[0];
  std::string bytes(fuzzing::Bytes(data + 1, size - 1));
  if ((choice & 2) != 0) {
    bytes = dc09::Framed(bytes);
  }
  static Rig rig;
  rig.log.Clear();
  // A fresh connection each time: nothing of one input waits for the next.
  const auto route = (choice & 1) != 0 ? testing::MakeUdpBinding("10.0.0.9", 5000)
                                       : testing::MakeTcpRoute("10.0.0.5", 4001);
  if ((choice & 1) == 0 && (choice & 4) != 0) {
    size_t from = 0;
    for (size_t at = bytes.find('\xFF'); at != std::string::npos; at = bytes.find('\xFF', from)) {
      rig.receiver.Receive(route, std::string_view(bytes).substr(from, at - from));
      from = at + 1;
    }
    rig.receiver.Receive(route, std::string_view(bytes).substr(from));
  } else {
    rig.receiver.Receive(route, bytes);
  }
  fuzzing::RequireNoErr(rig.log);
  CheckAnswers(route->sent);
  return 0;
}
