#pragma once
// The proxy that the environment names (http_proxy, https_proxy, no_proxy and their capitals),
// for a run whose options and stored preferences name none, as other downloaders honour them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kvx {

struct EnvironmentProxy {
    std::string host;
    uint16_t port = 0;
    std::string login;  // from "user:password@", unescaped
    std::string password;
    std::string variable;  // the variable it came from, for messages
};

// The proxy for siteUrl, or nothing when no variable names one or no_proxy names the site's
// host. getenv is the environment to read (tests pass their own). A value that is no proxy this
// program can speak (another scheme, no host, a bad port) is nothing, with warning set.
std::optional<EnvironmentProxy> ProxyFromEnvironment(
    const std::string& siteUrl, const std::function<const char*(const char*)>& getenv,
    std::string* warning);

}  // namespace kvx
