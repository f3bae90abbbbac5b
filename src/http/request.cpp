#include "http/request.h"

#include <string_view>

#include "diag/trace_log.h"
#include "http/auth.h"
#include "model/project.h"
#include "platform/settings_store.h"
#include "texts/ui_strings.h"

namespace kvx {
namespace {

// Paths, hosts and referrers come from pages and servers: a CR or LF in one of them would end
// the line early and let the page add header fields of its own, and a NUL cuts the text short
// for some servers. Such bytes are dropped, never sent.
void AppendClean(std::string& out, std::string_view text) {
    for (char c : text) {
        if (c != '\r' && c != '\n' && c != '\0') out += c;
    }
}

void AppendField(std::string& out, std::string_view name, std::string_view contents) {
    out += name;
    AppendClean(out, contents);
    out += "\r\n";
}

void AppendPort(std::string& out, uint16_t port, uint16_t defaultPort = 80) {
    if (port != defaultPort) {
        out += ':';
        out += std::to_string(port);
    }
}

// A URL's user name and password must never leave in a Referer field: the picture may well sit
// on another server than the page that carried them.
std::string WithoutUserInfo(const std::string& url) {
    size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) return url;
    size_t authority = schemeEnd + 3;
    size_t authorityEnd = url.find_first_of("/?#", authority);
    if (authorityEnd == std::string::npos) authorityEnd = url.size();
    size_t at = url.rfind('@', authorityEnd - 1);  // authorityEnd >= 3
    if (at == std::string::npos || at < authority) return url;
    return url.substr(0, authority) + url.substr(at + 1);
}

}  // namespace

void GenerateRequest(std::string& request, const std::string& path, const std::string& host,
                     uint16_t port, const std::string& referrer, bool isPicture,
                     const std::string& user, const std::string& password, AuthState* serverAuth,
                     int32_t resumeOffset, bool secure) {
    const Project& project = CurrentProject;
    const UserPreferences& prefs = CurrentPreferences;
    KVX_TRACE("GenerateRequest(" << path << ")");
    // Inside a tunnel the proxy sees nothing of the request: it is written for the server.
    const bool viaProxy = prefs.UseProxy && !secure;
    const uint16_t defaultPort = secure ? 443 : 80;

    request.clear();
    request += "GET ";
    if (viaProxy) {
        // A proxy needs the absolute URL; a server directly only the path.
        request += "http://";
        AppendClean(request, host);
        AppendPort(request, port);
    }
    AppendClean(request, path);
    request += project.HttpVersion != 0 ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n";

    if (project.SendAccept && !project.Accept.empty()) {
        AppendField(request, "Accept: ", project.Accept);
    }
    if (isPicture) {
        if (project.AutoReferer && !referrer.empty()) {
            AppendField(request, "Referer: ", WithoutUserInfo(referrer));
        }
    } else if (project.SendReferer && !project.Referer.empty()) {
        AppendField(request, "Referer: ", WithoutUserInfo(project.Referer));
    }
    if (project.SendAcceptLanguage && !project.AcceptLanguage.empty()) {
        AppendField(request, "Accept-Language: ", project.AcceptLanguage);
    }
    if (project.SendAcceptEncoding && !project.AcceptEncoding.empty()) {
        AppendField(request, "Accept-Encoding: ", project.AcceptEncoding);
    }
    if (project.SendUserAgent && !project.UserAgent.empty()) {
        AppendField(request, "User-Agent: ", project.UserAgent);
    }
    if (project.SendHost && !host.empty()) {
        request += "Host: ";
        AppendClean(request, host);
        AppendPort(request, port, defaultPort);
        request += "\r\n";
    }
    if (project.SendConnection && !project.ConnectionValue.empty()) {
        AppendField(request,
                    viaProxy ? "Proxy-Connection: " : "Connection: ", project.ConnectionValue);
    }

    const std::string* authUser = nullptr;
    const std::string* authPassword = nullptr;
    if (!user.empty() && !password.empty()) {
        authUser = &user;
        authPassword = &password;
    } else if (project.UseServerAuth) {
        authUser = &project.AuthLogin;
        authPassword = &project.AuthPassword;
    }
    if (authUser) {
        std::string field;
        CreateAuthRequestField(field, serverAuth, path, *authUser, *authPassword, false);
        if (!field.empty()) AppendField(request, "", field);
    }

    if (viaProxy && prefs.UseProxyAuth) {
        KVX_TRACE("Proxy auth used, creating...");
        std::string field;
        CreateAuthRequestField(field, &ProxyAuthState, path, prefs.ProxyLogin, prefs.ProxyPassword,
                               true);
        KVX_TRACE("Created: '" << trace::MaskCredentials(field) << "'");
        if (!field.empty()) AppendField(request, "", field);
    }

    // Only a positive offset resumes: a negative one would make "bytes=-N-", which no server
    // reads as a range.
    if (resumeOffset > 0) {
        request += "Range: bytes=" + std::to_string(resumeOffset) + "-\r\n";
    }
    if (project.SendCookie && !project.Cookie.empty()) {
        AppendField(request, "Cookie: ", project.Cookie);
    }
    request += "\r\n";
    KVX_TRACE(trace::MaskCredentials(request));
}

void GenerateConnectRequest(std::string& request, const std::string& host, uint16_t port) {
    const Project& project = CurrentProject;
    const UserPreferences& prefs = CurrentPreferences;
    std::string authority;
    AppendClean(authority, host);
    authority += ':';
    authority += std::to_string(port);
    KVX_TRACE("GenerateConnectRequest(" << authority << ")");

    request = "CONNECT " + authority + " HTTP/1.1\r\n";
    request += "Host: " + authority + "\r\n";
    if (project.SendUserAgent && !project.UserAgent.empty()) {
        AppendField(request, "User-Agent: ", project.UserAgent);
    }
    if (prefs.UseProxyAuth) {
        KVX_TRACE("Proxy auth used, creating...");
        std::string field;
        CreateAuthRequestField(field, &ProxyAuthState, authority, prefs.ProxyLogin,
                               prefs.ProxyPassword, true);
        KVX_TRACE("Created: '" << trace::MaskCredentials(field) << "'");
        if (!field.empty()) AppendField(request, "", field);
    }
    request += "\r\n";
    KVX_TRACE(trace::MaskCredentials(request));
}

void ApplyRequestPreset(Project& p, int32_t preset) {
    if (preset != PRESET_NO_FIELDS && preset != PRESET_MINIMUM && preset != PRESET_MSIE_6) {
        preset = PRESET_OPERA_7_52;
    }
    const bool none = preset == PRESET_NO_FIELDS;
    const bool minimum = preset == PRESET_MINIMUM;
    const bool msie = preset == PRESET_MSIE_6;
    const bool browser = !none && !minimum;

    p.HttpVersion = msie ? 1 : 0;
    p.SendHost = !none;
    p.SendConnection = !none;
    p.ConnectionValue = none ? "" : "close";
    p.SendReferer = false;
    p.Referer.clear();
    p.AutoReferer = browser;
    p.SendUserAgent = browser;
    p.UserAgent = msie      ? "Mozilla/4.0 (compatible; MSIE 6.0;Windows NT 5.1)"
                  : browser ? "Opera/7.52 (Windows NT 5.1; U)"
                            : "";
    p.SendAccept = browser;
    p.Accept = msie      ? "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*"
               : browser ? "image/gif, image/x-xbitmap, image/jpeg, image/png, */*"
                         : "";
    p.SendAcceptLanguage = msie;
    p.AcceptLanguage = msie ? "en" : "";
    p.SendAcceptEncoding = msie;
    p.AcceptEncoding = msie ? "gzip, deflate" : "";
}

void ApplyRequestPreset(int32_t preset) { ApplyRequestPreset(CurrentProject, preset); }

RequestCheckReport BuildRequestCheckReport() {
    const Project& project = CurrentProject;
    RequestCheckReport report;
    report.text = UiText(154);
    if (!project.SendHost) {
        report.text += UiText(155);
        report.warned = true;
    }
    if (!project.SendConnection) {
        report.text += UiText(156);
        report.warned = true;
    }
    if (report.warned) report.text += "\r\n";

    const std::string pageHost = kSamplePageHost;
    std::string sample;
    report.text += UiText(157);
    GenerateRequest(sample, "/path/to/page.html", pageHost, 8081, "", false, "", "", nullptr, 0);
    report.text += sample;
    report.text += UiText(158);
    GenerateRequest(sample, "/path/to/picture.jpg", kSamplePictureHost, 8081,
                    "http://" + pageHost + "/path/to/page.html", true, "", "", nullptr, 0);
    report.text += sample;
    if (CurrentPreferences.UseProxy) {
        // An https picture goes through the proxy's tunnel: the proxy sees only the CONNECT.
        report.text += "Sample request for an HTTPS picture through the proxy:\r\n";
        GenerateConnectRequest(sample, kSamplePictureHost, 443);
        report.text += sample;
        GenerateRequest(sample, "/path/to/picture.jpg", kSamplePictureHost, 443,
                        "https://" + pageHost + "/path/to/page.html", true, "", "", nullptr, 0,
                        true);
        report.text += sample;
    }
    report.text += UiText(report.warned ? 159 : 160);
    report.icon = report.warned ? BoxIcon::Warning : BoxIcon::None;
    return report;
}

void CheckRequestConfiguration() {
    RequestCheckReport report = BuildRequestCheckReport();
    ShowMessageBox(report.text, UiText(161), report.icon, BoxButtons::Ok);
}

}  // namespace kvx
