// ClientAddress: an address read exactly as libcurl reads the URL it is handed for a
// transfer. The fetcher gives libcurl nothing but ClientAddress::url, so the host and port
// here are the ones the connection goes to, and a check of them (the crawl's site gate) holds
// for the request itself. Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovren {

struct ClientAddress {
  std::string url;     // the address as handed to libcurl (libcurl's own serialisation)
  std::string scheme;  // "http" or "https"
  std::string host;    // as libcurl connects to it: IPv4 in dotted form, IPv6 in brackets,
                       // a name as written (letter case kept, percent-escapes decoded)
  int port = 0;        // the port connected to (the scheme's default when none is written)
  std::string target;  // the request target: the path, and "?" and the query when there is one
  bool explicit_port = false;  // a port was written in the address
  bool user_info = false;      // the address carries a user name, password or login options
  bool zone_id = false;        // an IPv6 zone id ("%eth0") is part of the host
};

// Parses `address` with the flags libcurl itself uses for a transfer's URL (a missing
// scheme guessed, the path taken as it is). Spaces are percent-encoded first, and so are
// bytes of 0x80 and above in the path (libcurl would refuse the former and encode the latter
// in lower-case hex); the query keeps its bytes. Only http and https addresses with a host and a port in 1-65535
// come back; anything else (another scheme, an empty host, port 0 or above 65535, text the
// parser refuses) gives nullopt.
std::optional<ClientAddress> ParseClientAddress(std::string_view address);

}  // namespace tovren
