#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvero::dc09 {

// One Contact ID event as the units' station line carries it.
struct CidEvent {
  std::string eventCode;  // qualifier and code: "E130" (qualifier 1), "R130" (3 or 6)
  std::string group;      // 2 characters
  std::string zone;       // 3 characters
};

// ADM-CID events: "QEEE GG ZZZ", several '/' separated. Nothing, with the
// reason in why, when one cannot be read.
std::optional<std::vector<CidEvent>> ReadCidEvents(std::string_view events, std::string& why);

// One SIA event as the automation format's line carries it.
struct SiaEvent {
  std::string code;  // two upper-case letters
  std::string zone;  // four digits
  // The area ("ri") and user ("id") modifiers in force where the event
  // stands, as sent; empty when none came before it.
  std::string area;
  std::string user;
};

// SIA-DCS events: 'N', then '/' separated fields of modifiers (two lower-case
// letters and a value: "ri1", "id3", "ti09:50:24"), events (two upper-case
// letters and the zone: "BA003") and texts between '^'. Empty events are no
// events. Nothing, with the reason in why, when a field cannot be read, a
// zone does not fit four digits, or there is no event among the fields.
std::optional<std::vector<SiaEvent>> ReadSiaEvents(std::string_view events, std::string& why);

// The events of a message's data (after "#acct|") as an operator reads them:
// "BA0003 area 1" for SIA-DCS, "E130 group 01 zone 003" for ADM-CID, several
// ", " separated. Events that cannot be read are shown as they came.
std::string EventsText(std::string_view id, std::string_view events);

}  // namespace talvero::dc09
