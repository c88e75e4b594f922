#pragma once

// What the server decides about a request from its parts alone, apart from
// the HTTP library: where to listen, who may ask, what a body says.

#include <optional>
#include <string>
#include <string_view>

namespace quillo::detect {

// "[HOST:]PORT": HOST a dotted IPv4 address or "localhost" (127.0.0.1 when
// left out), PORT 0..65535 (0: any free one).
struct ListenAddress {
  std::string host;
  int port = 0;
  bool loopback() const;
};
std::optional<ListenAddress> parseListenAddress(std::string_view text, std::string& problem);

// The parts of a request the access rules look at; empty when absent.
struct RequestParts {
  std::string_view method;         // "GET", "PUT", ...
  std::string_view query;          // after '?', undecoded
  std::string_view authorization;  // the Authorization header
  std::string_view origin;         // the Origin header
  std::string_view host;           // the Host header
  bool upgrade = false;            // a WebSocket upgrade
};

enum class Access { Allowed, NoToken, ForeignOrigin, ForeignHost };

// With a token, a request must carry it: "Authorization: Bearer TOKEN", or
// for a GET (the page, a picture, the stream, the lines' upgrade)
// "?token=TOKEN". A browser's Origin must be the page's own for a WebSocket
// upgrade and for anything that changes state, so that another site open
// in the same browser can neither watch nor steer the camera. Without a
// token the Host must name this machine (127.x.y.z, localhost): a page whose
// own name has been pointed at 127.0.0.1 is then no page of ours either.
Access checkAccess(const RequestParts& request, std::string_view token);

// The decoded value of one key of a query string, nullopt when absent.
std::optional<std::string> queryValue(std::string_view query, std::string_view key);

// POST /teach: {"x":X,"y":Y,"what":"colour"|"template"}, and for a
// template perhaps "label": its label in the lines (letters, digits, '-',
// '_' and '.', at most 40).
struct TeachRequest {
  int x = 0;
  int y = 0;
  enum class What { Colour, Template } what = What::Colour;
  std::string label;
};
std::optional<TeachRequest> parseTeachRequest(const std::string& body, std::string& problem);

}  // namespace quillo::detect
