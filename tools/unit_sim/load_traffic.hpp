#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvero {

class SimUnit;

// What a load run's senders send and how their answers are read: the units'
// frames, or a standard panel's messages.
class LoadTraffic {
 public:
  enum class Verdict {
    Ack,         // the expected answer
    Nack,        // a refusal the sender acts on (a unit's Nack, a panel's NAK)
    Refused,     // a panel's DUH
    Unexpected,  // an answer to what the sender awaits, of another kind
    Stray,       // unreadable, or no answer to what the sender awaits
  };

  virtual ~LoadTraffic() = default;
  // The next frame of the sender, whose nextFrameID numbers it.
  virtual std::string Next(SimUnit& unit) = 0;
  virtual Verdict Check(SimUnit& unit, std::string_view answer) = 0;
  // Cuts the next whole answer from the front of a TCP stream.
  virtual std::optional<std::string> Cut(std::string& stream) = 0;
  // What the report calls the frames, and whether they are encrypted.
  virtual std::string Name() const = 0;
  virtual bool Encrypted() const = 0;
};

}  // namespace talvero
