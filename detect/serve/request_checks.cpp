/*
 * Decides from plain strings where the server listens, whether a request may pass and what a teach
 * body asks for. checkAccess judges the Origin first, then either the token or, when none is set,
 * the Host header; queryValue finds a token given in the URL. The two parsers return nullopt with
 * a message in problem when the text does not fit. Nothing here keeps state between calls.
 */
#include "detect/serve/request_checks.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include <nlohmann/json.hpp>

namespace quillo::detect {
namespace {

bool sameBytes(std::string_view a, std::string_view b) {
  // Compares every byte whatever differs first: how long a refusal takes
  // tells nothing of the token.
  if (a.size() != b.size()) return false;
  // Gathers the differing bits of all positions; once a bit is set, no later byte can clear it.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes the URL encoding of a query: "a+b" becomes "a b", and "%41" becomes 4 * 16 + 1 = 65, the
// letter A. A '%' without two hex digits after it stays as it is, so "100%" comes back unchanged.
std::string decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
      out += char(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The Origin a page served from this Host header has.
bool ownOrigin(std::string_view origin, std::string_view host) {
  constexpr std::string_view scheme = "http://";
  return !host.empty() && origin.size() == scheme.size() + host.size() &&
         origin.substr(0, scheme.size()) == scheme && origin.substr(scheme.size()) == host;
}

// "127.0.0.1:8080", "localhost", "[::1]:80": a name of this machine only.
bool loopbackHost(std::string_view host) {
  // Both branches strip the name from host, so that only an optional port such as ":8080" is left
  // for the checks below.
  if (host.substr(0, 5) == "[::1]") {
    host.remove_prefix(5);
  } else {
    const std::size_t colon = host.find(':');
    const std::string name(host.substr(0, colon));
    host.remove_prefix(colon == std::string_view::npos ? host.size() : colon);
    in_addr address{};
    // The name is matched whole, so "localhost.example" fails. ntohl puts the first number of the
    // address in the top byte, where 127 stands for the whole 127.x.y.z range.
    if (name != "localhost" &&
        !(::inet_pton(AF_INET, name.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127))
      return false;
  }
  if (host.empty()) return true;
  // A colon and 1 to 5 digits, hence 2 to 6 characters.
  if (host[0] != ':' || host.size() < 2 || host.size() > 6) return false;
  for (const char c : host.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool ListenAddress::loopback() const {
  // Expects the dotted form that parseListenAddress stores; it has already turned "localhost" into
  // 127.0.0.1.
  in_addr address{};
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

std::optional<ListenAddress> parseListenAddress(std::string_view text, std::string& problem) {
  ListenAddress out;
  std::string_view port = text;
  out.host = "127.0.0.1";
  if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    const std::string_view host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos || host.find('[') != std::string_view::npos) {
      problem = "--serve takes an IPv4 address, not " + std::string(host);
      return std::nullopt;
    }
    in_addr address{};
    const std::string hostText(host);
    if (host == "localhost") {
      out.host = "127.0.0.1";
    } else if (::inet_pton(AF_INET, hostText.c_str(), &address) == 1) {
      out.host = hostText;
    } else {
      problem = "--serve: '" + hostText + "' is not an IPv4 address such as 127.0.0.1 or 0.0.0.0";
      return std::nullopt;
    }
  }
  int value = -1;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first character that does not fit, so end must be the end of the text:
  // "80x" is refused. A number too large for int comes back as an error.
  if (port.empty() || error != std::errc() || end != port.data() + port.size() || value < 0 ||
      value > 65535) {
    problem = "--serve: '" + std::string(port) + "' is not a port (0 to 65535)";
    return std::nullopt;
  }
  out.port = value;
  return out;
}

std::optional<std::string> queryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    // The key is decoded before it is compared, and the first match wins. Only the first '='
    // splits, so "k=a=b" gives "a=b"; a bare "k" gives an empty string, which differs from nullopt
    // for a missing key.
    if (decoded(pair.substr(0, eq)) == key)
      return eq == std::string_view::npos ? std::string() : decoded(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

Access checkAccess(const RequestParts& r, std::string_view token) {
  const bool changes = r.method != "GET" && r.method != "HEAD";
  // Comes before the token check, so even a right token does not help a foreign page. A request
  // without an Origin header goes on to the checks below.
  if ((r.upgrade || changes) && !r.origin.empty() && !ownOrigin(r.origin, r.host))
    return Access::ForeignOrigin;
  if (token.empty()) return loopbackHost(r.host) ? Access::Allowed : Access::ForeignHost;
  constexpr std::string_view bearer = "Bearer ";
  if (r.authorization.size() > bearer.size() && r.authorization.substr(0, bearer.size()) == bearer &&
      sameBytes(r.authorization.substr(bearer.size()), token))
    return Access::Allowed;
  // The URL token counts only for GET and HEAD; a request that changes something must use the
  // Authorization header, or it ends at NoToken.
  if (!changes) {
    if (const std::optional<std::string> given = queryValue(r.query, "token"); given && sameBytes(*given, token))
      return Access::Allowed;
  }
  return Access::NoToken;
}

std::optional<TeachRequest> parseTeachRequest(const std::string& body, std::string& problem) {
  const auto o = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (o.is_discarded() || !o.is_object()) {
    problem = "the body must be a JSON object {\"x\":X,\"y\":Y,\"what\":\"colour\" or \"template\"}";
    return std::nullopt;
  }
  TeachRequest out;
  for (const auto& [key, value] : o.items()) {
    if (key == "x" || key == "y") {
      // The shift binds tighter than the comparison, so the limit is 1048576, which fits an int.
      // Whether the point lies in the frame is left to teachFromFrame.
      if (!value.is_number_integer() || value.get<long long>() < 0 || value.get<long long>() > 1 << 20) {
        problem = key + " must be a pixel of the frame (a whole number, 0 or more)";
        return std::nullopt;
      }
      (key == "x" ? out.x : out.y) = int(value.get<long long>());
    } else if (key == "what") {
      if (value == "colour") out.what = TeachRequest::What::Colour;
      else if (value == "template") out.what = TeachRequest::What::Template;
      else {
        problem = "what must be \"colour\" or \"template\"";
        return std::nullopt;
      }
    } else if (key == "label") {
      const auto allowed = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
      };
      // A value that is not a string becomes an empty label here, and the length check then
      // refuses it.
      const std::string label = value.is_string() ? value.get<std::string>() : std::string();
      if (label.empty() || label.size() > 40 || !std::all_of(label.begin(), label.end(), allowed)) {
        problem = "label must be 1 to 40 letters, digits, '-', '_' or '.'";
        return std::nullopt;
      }
      out.label = label;
    } else {
      problem = "teach takes x, y, what and label, not " + nlohmann::json(key).dump();
      return std::nullopt;
    }
  }
  // Looked up in the object because the defaults in out would hide a missing key: without "what"
  // the request would pass as a colour.
  if (!o.contains("x") || !o.contains("y") || !o.contains("what")) {
    problem = "teach needs x, y and what";
    return std::nullopt;
  }
  // Checked after the loop, since "label" may come before "what" in the body.
  if (!out.label.empty() && out.what != TeachRequest::What::Template) {
    problem = "only a template takes a label";
    return std::nullopt;
  }
  return out;
}

}  // namespace quillo::detect
