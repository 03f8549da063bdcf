/*
 * Holds test vectors for the DC-09 code: whole messages framed as LF ... CR, one message span
 * given without its frame, and two encrypted messages, each paired with a key text and an expected
 * plain text.
 */
#pragma once

#include <string_view>

namespace talvero::dc09::testing {

// Published messages of standard panels, as they travel: LF ... CR.
inline constexpr std::string_view kPlainWithRL =
    "\nF4D20029\"SIA-DCS\"0001RF3L77#1234[#1234|NRR|Atest]\r";
inline constexpr std::string_view kPlainEmpty = "\n96ED0016\"SIA-DCS\"0001L0#1234[]\r";
inline constexpr std::string_view kNak = "\nE4410025\"NAK\"0000R0L0A0[]_16:20:01,09-24-2025\r";
// Only the quoted span was published with its CRC and length.
inline constexpr std::string_view kNoAccountSpan =
    "\"SIA-DCS\"6002L0#AAA[|Nri1/CL501]_14:12:04,09-25-2019";
inline constexpr std::string_view kEncryptedEvent =
    "\nAEAE0137\"*SIA-DCS\"0018L0#12345["
    "4cea0b8eb4752a51724c2c55f3801a6e35cb21d25e014290c29995e7cdbb"
    "b4659747c1e185c3627db922513d6d5cbb33440d09eefa204e96d62c9c9fc6ffaa5abeccfce859dd540f74cba79c04"
    "a048a9b597c12b027f6366a3817d1dd6e26e2019d33075a67ab4a74221f57450070a7f0de890d087c64e76db6893c1"
    "92ef5e16762ef9934bbfc516d041ad71c47d4dd0\r";
inline constexpr std::string_view kEncryptedEventKey = "0123456789ABCDEF";
inline constexpr std::string_view kEncryptedEventText =
    "|#12345|Nri0000pi0006da10-26-18ti09:50:24UT0000^$PR,SCOMPARSA          ,Centrale,Zona1,"
    "ROtTe.6MyLittlPoint^]_07:50:26,10-26-2018";
inline constexpr std::string_view kEncryptedNull =
    "\n76D80055\"*NULL\"0000R0L0#AAAB["
    "B4BC8B40D0E6D959D6BEA78E88CC0B2155741A3C44FBB96D476A3E557CAD64D9"
    "\r";
inline constexpr std::string_view kEncryptedNullKey = "AAAAAAAAAAAAAAAA";
inline constexpr std::string_view kEncryptedNullText = "]_18:24:52,07-05-2020";

// The bytes between LF and CR.
constexpr std::string_view Inner(std::string_view message) {
  return message.substr(1, message.size() - 2);
}

}  // namespace talvero::dc09::testing
