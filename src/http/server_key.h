#pragma once
// The key that names a server for the pauses it asks for and for the queue's walk past the items
// of waiting servers: "scheme://host:port" of a fully-qualified URL.

#include <string>

namespace kvx {

// The host in lower case and the port filled in; empty when the URL names no host.
std::string ServerKeyOf(const std::string& fullUrl);

}  // namespace kvx
