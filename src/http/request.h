#pragma once
// The one GET request the system sends, composed from the current project's request fields and
// the proxy preferences; the four request presets; the report of the request page's Check button.
//
// GenerateRequest runs on worker threads and on the interface thread. It reads CurrentProject
// and CurrentPreferences without the global lock (they change only while the settings dialogs
// are open); CreateAuthRequestField takes the lock itself for the AuthState it reads.

#include <cstdint>
#include <string>

#include "platform/dialogs.h"

namespace kvx {

struct AuthState;
struct Project;

// The predefined request configurations; the labels are strings 278 to 281.
enum RequestPreset : int32_t {
    PRESET_NO_FIELDS = 0,
    PRESET_MINIMUM = 1,
    PRESET_MSIE_6 = 2,
    PRESET_OPERA_7_52 = 3,
};

// request is replaced by the whole request text, ending with the empty line. path begins with
// '/'; port is 80 (443 with secure) when the URL names none; referrer may be empty; user and
// password are the decoded credentials of the URL (empty when none); serverAuth may be null;
// resumeOffset is the number of bytes already stored, 0 for a fresh transfer. secure: the
// request goes inside TLS to the server itself, through a proxy's tunnel as well, so it is
// written as for a direct connection and carries nothing meant for the proxy.
void GenerateRequest(std::string& request, const std::string& path, const std::string& host,
                     uint16_t port, const std::string& referrer, bool isPicture,
                     const std::string& user, const std::string& password, AuthState* serverAuth,
                     int32_t resumeOffset, bool secure = false);

// The request that asks the proxy for a tunnel to host:port: "CONNECT host:port HTTP/1.1", the
// Host and User-Agent fields and, when the preferences give proxy credentials, the answer to
// the proxy's challenge. The proxy's credentials go into this request only.
void GenerateConnectRequest(std::string& request, const std::string& host, uint16_t port);

// Overwrites the request fields of project (SendCookie and Cookie stay). Any number other than
// 0, 1 and 2 gives PRESET_OPERA_7_52.
void ApplyRequestPreset(Project& project, int32_t preset);
void ApplyRequestPreset(int32_t preset);  // on CurrentProject

struct RequestCheckReport {
    std::string text;  // lines end in CR LF
    BoxIcon icon = BoxIcon::None;
    bool warned = false;
};

// The report for the current project and preferences, with its two sample requests.
RequestCheckReport BuildRequestCheckReport();

// Shows that report in a box captioned "Check Results" (string 161) through the dialog seam.
void CheckRequestConfiguration();

// The two sample host names of the report.
inline constexpr const char* kSamplePageHost = "www.example.com";
inline constexpr const char* kSamplePictureHost = "www.example.org";

}  // namespace kvx
