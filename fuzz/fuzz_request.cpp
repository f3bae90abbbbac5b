// The composed request keeps its shape whatever the pages, servers and settings put into it:
// "GET " first, every line ended by CR LF with no other CR or LF inside, one empty line last.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "http/auth.h"
#include "http/request.h"
#include "model/http_settings.h"
#include "model/project.h"
#include "model/request_presets.h"
#include "platform/settings_store.h"

namespace {

// Splits the input at 0xFF bytes into the texts that the composer takes.
std::vector<std::string> Pieces(const uint8_t* data, size_t size, size_t count) {
    // Always returns count texts, so callers can index without checking; texts the input doesn't
    // reach stay empty, and bytes after the last needed separator are ignored. With a count of 4,
    // the bytes 'a' FF FF 'b' give "a", "", "b", "". CR, LF and NUL pass through unchanged.
    std::vector<std::string> pieces(count);
    size_t index = 0;
    for (size_t i = 0; i < size && index < count; ++i) {
        if (data[i] == 0xFF) {
            ++index;
        } else {
            pieces[index] += static_cast<char>(data[i]);
        }
    }
    return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    using namespace kvx;
    const uint32_t flags = data[0] | (data[1] << 8) | (data[2] << 16);
    const uint16_t port = static_cast<uint16_t>(data[3] | (data[4] << 8));
    // The byte is read as signed, so offsets run from -128000 to 127000 in steps of 1000; 0xFF
    // gives -1000.
    const int32_t resume = static_cast<int8_t>(data[5]) * 1000;
    std::vector<std::string> p = Pieces(data + 6, size - 6, 16);

    Project& project = CurrentProject;
    project = Project{};
    // The preset comes after the reset and before the assignments below, which override whatever
    // it puts in the same fields.
    ApplyRequestPreset(project, static_cast<int32_t>(flags & 3));
    auto bit = [flags](int n) { return ((flags >> n) & 1) != 0; };
    project.HttpVersion = bit(2) ? 1 : 0;
    project.SendHost = bit(3);
    project.SendConnection = bit(4);
    project.SendReferer = bit(5);
    project.AutoReferer = bit(6);
    project.SendUserAgent = bit(7);
    project.SendAccept = bit(8);
    project.SendAcceptLanguage = bit(9);
    project.SendAcceptEncoding = bit(10);
    project.SendCookie = bit(11);
    project.UseServerAuth = bit(12);
    project.ConnectionValue = p[0];
    project.Referer = p[1];
    project.UserAgent = p[2];
    project.Accept = p[3];
    project.AcceptLanguage = p[4];
    project.AcceptEncoding = p[5];
    project.Cookie = p[6];
    project.AuthLogin = p[7];
    project.AuthPassword = p[8];
    CurrentPreferences = UserPreferences{};
    CurrentPreferences.UseProxy = bit(13);
    CurrentPreferences.UseProxyAuth = bit(14);
    CurrentPreferences.ProxyLogin = p[7];
    CurrentPreferences.ProxyPassword = p[8];

    AuthState server;
    server.scheme = bit(15) ? 2 : 1;
    server.qop = bit(16) ? 1 : 0;
    server.algorithm = bit(17) ? 2 : 0;
    // The challenge texts are cut to kAuthTextMax; shorter ones stay whole, since substr stops at
    // the end of the text.
    server.realm = p[9].substr(0, kAuthTextMax);
    server.nonce = p[10].substr(0, kAuthTextMax);
    server.opaque = p[11].substr(0, kAuthTextMax);
    // The proxy gets the same challenge as the server, so bits 15 to 17 steer both.
    ProxyAuthState = server;

    std::string request;
    GenerateRequest(request, RequestSettingsOf(CurrentProject, CurrentPreferences), p[12], p[13],
                    port, p[14], bit(18), p[7], p[15], bit(19) ? &server : nullptr, resume);

    if (request.compare(0, 4, "GET ") != 0) std::abort();
    // The size test comes first because size() - 4 would wrap around on a shorter text.
    if (request.size() < 4 || request.compare(request.size() - 4, 4, "\r\n\r\n") != 0) {
        std::abort();
    }
    // Counts CR LF pairs, the one of the empty line included: a request line, one field and the
    // empty line make 3. The limit below catches a setting that brings in well-formed extra lines,
    // which the loop alone would accept.
    size_t lines = 0;
    for (size_t i = 0; i < request.size(); ++i) {
        if (request[i] == '\r') {
            if (i + 1 >= request.size() || request[i + 1] != '\n') std::abort();
            // Steps over the LF of the pair, so that the branch below sees only an LF without its
            // CR.
            ++i;
            ++lines;
        } else if (request[i] == '\n' || request[i] == '\0') {
            std::abort();
        }
    }
    // The request line, at most eleven fields, the empty line.
    if (lines > 13) std::abort();
    return 0;
}
