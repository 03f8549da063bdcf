/*
 * Turns a raw HTTP request target into a decoded path and ordered query pairs, or refuses it, and
 * rebuilds a target with one parameter dropped. ParseWebTarget first checks the raw text for its
 * characters and a leading "//". It then decodes the path and tests its segments, and then splits
 * and decodes each query piece. Any failure along the way refuses the whole target. TargetWithout
 * works on the raw text and decodes only the names, so the pieces it keeps stay exactly as they
 * were written.
 */
#include "platform/web/web_target.hpp"

#include <algorithm>

namespace talvero {
namespace {

// Gives the value of one hex digit in either case, or -1 for anything else, which Decode takes as
// a bad escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Decodes %XX escapes (and '+' as a blank in a query); empty on a bad escape or a NUL.
std::optional<std::string> Decode(std::string_view text, bool plusIsBlank) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // An escape needs two characters after its '%'. For "%4", i + 2 is 2, which equals the size,
      // so the text is refused.
      if (i + 2 >= text.size()) {
        return std::nullopt;
      }
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) {
        return std::nullopt;
      }
      // An escaped plus ("%2B") stays '+', since the blank rule below is only reached for a
      // literal '+'.
      c = static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      c = ' ';
    }
    // Tested after decoding, so a literal NUL and "%00" are both refused.
    if (c == '\0') {
      return std::nullopt;
    }
    decoded.push_back(c);
  }
  return decoded;
}

// Runs on the decoded path, so "%2e%2e" and a "%2F" separator are caught as well. Empty segments,
// as in "/a//b" or after a trailing '/', pass.
bool SafePath(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\\') != std::string_view::npos) {
    return false;
  }
  size_t start = 1;
  while (start <= path.size()) {
    // For "/", find gives npos and end becomes 1. The one segment is empty, and start goes to 2,
    // which ends the loop.
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") {
      return false;
    }
    start = end + 1;
  }
  return true;
}

// Blanks and control characters never come in a target a browser sends, and
// one that came back in a Location header could end the header.
bool PlainCharacters(std::string_view target) {
  return std::none_of(target.begin(), target.end(),
                      [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; });
}

std::string_view NameOf(std::string_view piece) {
  return piece.substr(0, piece.find('='));
}

}  // namespace

std::optional<std::string> WebTarget::Query(std::string_view name) const {
  for (const auto& [key, value] : query) {
    if (key == name) {
      return value;
    }
  }
  return std::nullopt;
}

std::optional<WebTarget> ParseWebTarget(std::string_view target) {
  const size_t mark = target.find('?');
  const std::string_view rawPath = target.substr(0, mark);
  // "//host/..." sent back as the Location of the sign-in would lead the
  // browser to another host.
  if (!PlainCharacters(target) || rawPath.starts_with("//")) {
    return std::nullopt;
  }
  WebTarget parsed;
  std::optional<std::string> path = Decode(rawPath, false);
  if (!path || !SafePath(*path)) {
    return std::nullopt;
  }
  parsed.path = std::move(*path);
  if (mark == std::string_view::npos) {
    return parsed;
  }
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    // Empty pieces, from "&&" or a trailing '&', are skipped.
    if (piece.empty()) {
      continue;
    }
    const size_t eq = piece.find('=');
    std::optional<std::string> name = Decode(piece.substr(0, eq), true);
    // A piece with no '=' gives an empty value, so "?x" yields ("x", "").
    std::optional<std::string> value =
        Decode(eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1), true);
    if (!name || !value) {
      return std::nullopt;
    }
    parsed.query.emplace_back(std::move(*name), std::move(*value));
  }
  return parsed;
}

std::string TargetWithout(std::string_view target, std::string_view name) {
  const size_t mark = target.find('?');
  // The path part is kept as written, undecoded.
  std::string kept(target.substr(0, mark));
  if (mark == std::string_view::npos) {
    return kept;
  }
  std::string_view rest = target.substr(mark + 1);
  char separator = '?';
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    const std::optional<std::string> pieceName = Decode(NameOf(piece), true);
    // A piece whose name fails to decode cannot match, so it is kept. Example: "/a?t=1&b=2"
    // without "t" gives "/a?b=2", and "/a?t=1" gives "/a".
    if (piece.empty() || (pieceName && *pieceName == name)) {
      continue;
    }
    kept.push_back(separator);
    kept.append(piece);
    separator = '&';
  }
  return kept;
}

}  // namespace talvero
