#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dc09/cipher.hpp"

namespace talvero::dc09 {

inline constexpr std::string_view kKeysFileName = "Talvero_dc09.ini";

// What becomes of messages from accounts the file does not list.
enum class UnknownAccounts {
  Refuse,  // all refused
  Plain,   // plain ones taken
  Any,     // plain ones, and encrypted ones with the port's key
};

struct AccountEntry {
  std::optional<Key> key;  // set: the account must encrypt, with this key
  // How long the account may stay silent; zero: not supervised.
  std::chrono::seconds supervision{0};
  // The station lines' receiver and line numbers; the settings' when unset.
  std::optional<int> receiver;
  std::optional<int> line;
  // Its line could not be read: every message of the account is refused
  // rather than taken as from an account the file does not list.
  std::optional<std::string> broken;
};

struct Keys {
  std::map<std::string, AccountEntry> accounts;  // by account in upper case
  std::optional<Key> portKey;
  UnknownAccounts unknown = UnknownAccounts::Plain;
  // One text per line that could not be read, and a file others may read.
  std::vector<std::string> problems;

  // The account's entry, whatever the letter case it is written in.
  const AccountEntry* Find(std::string_view account) const;
};

// The keys file's layout, one setting a line; '#' or ';' begins a comment
// line:
//   port-key KEY
//   unknown-accounts refuse|plain|any
//   ACCOUNT KEY|- SUPERVISION [RECEIVER/LINE]
// KEY as KeyOfText reads it; "-" for an account that sends plain messages.
// SUPERVISION in minutes, or with a unit: 90s, 15m, 2h; 0 for none.
// RECEIVER 1..99, LINE 1..9.
Keys ReadKeysText(std::string_view text);

// The file as ReadKeysText reads it, when it is a regular file reached
// without a symbolic link; the defaults when there is no file. Throws when it
// cannot be read.
Keys ReadKeysFile(const std::filesystem::path& path);

}  // namespace talvero::dc09
