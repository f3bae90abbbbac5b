// Bracketed IPv6 hosts: the input is the text after "http://[" (and, after a NUL, a reference
// to resolve against that URL). Splitting, rebuilding, the address helpers and the request's
// Host field must agree, whatever the bytes; violations abort() so that libFuzzer reports them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/request.h"
#include "http/url.h"
#include "model/http_settings.h"
#include "model/project.h"
#include "model/request_presets.h"
#include "platform/settings_store.h"

namespace {

void Check(bool ok) {
    if (!ok) abort();
}

// A literal ends at its first ']': "[]]" is the old rule's host, which only looks bracketed.
bool IsBracketed(const std::string& host) {
    return host.size() >= 2 && host.front() == '[' && host.find(']') == host.size() - 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t nul = input.find('\0');
    const std::string url = "http://[" + input.substr(0, nul);
    const std::string reference = nul == std::string::npos ? "x.jpg" : input.substr(nul + 1);

    kvx::ParsedUrl parsed = kvx::ParseUrl(url, false);
    Check(parsed.valid);
    const bool atInside = parsed.path.find('@') != std::string::npos || !parsed.user.empty();
    if (IsBracketed(parsed.host) && !atInside) {
        Check(parsed.host.find('/') == std::string::npos);
        std::string full;
        Check(kvx::MakeFullUrl(full, url, ""));
        kvx::ParsedUrl again = kvx::ParseUrl(full, false);
        // The path may read differently (a '#' that followed an '&' before the host's end), the
        // server may not.
        Check(again.host == parsed.host && again.port == parsed.port);
        Check(kvx::UnbracketedHost(parsed.host).size() == parsed.host.size() - 2);
        // A relative reference keeps the literal of its base; a protocol-relative one
        // ("//host/...") names a host of its own.
        kvx::ParsedUrl resolved = kvx::ResolveUrl(reference, full);
        const bool protocolRelative = reference.size() > 2 && reference[0] == '/' &&
                                      reference[1] == '/' && reference[2] != '/';
        if (resolved.valid && !protocolRelative && reference.find("://") == std::string::npos) {
            Check(resolved.host == parsed.host && resolved.port == parsed.port);
        }
    }
    (void)kvx::IsIpAddressHost(parsed.host);
    (void)kvx::IsFetchableUrl(reference, url);

    // The request line and Host field stay one line each, whatever the host holds.
    kvx::CurrentProject = kvx::Project{};
    kvx::ApplyRequestPreset(1);
    const kvx::RequestSettings settings =
        kvx::RequestSettingsOf(kvx::CurrentProject, kvx::CurrentPreferences);
    std::string request;
    kvx::GenerateRequest(request, settings, parsed.path, parsed.host, 8080, "", true, "", "",
                         nullptr, 0, false);
    size_t lines = 0;
    for (size_t i = 0; i + 1 < request.size(); ++i) {
        if (request[i] == '\r' && request[i + 1] == '\n') ++lines;
    }
    Check(lines == 4 || lines == 3);  // request line, Host (unless the host is empty), Connection
    std::string connect;
    kvx::GenerateConnectRequest(connect, settings, parsed.host, 443);
    Check(connect.rfind("CONNECT ", 0) == 0 && connect.size() >= 4 &&
          connect.compare(connect.size() - 4, 4, "\r\n\r\n") == 0);
    return 0;
}
