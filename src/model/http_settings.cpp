// The http layer's settings copied out of the project and the preferences.
#include "model/http_settings.h"

#include "model/project.h"
#include "platform/settings_store.h"

namespace kvx {

RequestSettings RequestSettingsOf(const Project& p, const UserPreferences& prefs) {
    RequestSettings s;
    s.httpVersion = p.HttpVersion;
    s.sendAccept = p.SendAccept;
    s.accept = p.Accept;
    s.autoReferer = p.AutoReferer;
    s.sendReferer = p.SendReferer;
    s.referer = p.Referer;
    s.sendAcceptLanguage = p.SendAcceptLanguage;
    s.acceptLanguage = p.AcceptLanguage;
    s.sendAcceptEncoding = p.SendAcceptEncoding;
    s.acceptEncoding = p.AcceptEncoding;
    s.sendUserAgent = p.SendUserAgent;
    s.userAgent = p.UserAgent;
    s.sendHost = p.SendHost;
    s.sendConnection = p.SendConnection;
    s.connectionValue = p.ConnectionValue;
    s.sendCookie = p.SendCookie;
    s.cookie = p.Cookie;
    s.useServerAuth = p.UseServerAuth;
    s.authLogin = p.AuthLogin;
    s.authPassword = p.AuthPassword;
    s.useProxy = prefs.UseProxy;
    s.useProxyAuth = prefs.UseProxyAuth;
    s.proxyLogin = prefs.ProxyLogin;
    s.proxyPassword = prefs.ProxyPassword;
    return s;
}

ReplySwitches ReplySwitchesOf(const Project& p, const UserPreferences& prefs) {
    ReplySwitches s;
    s.cancelOnAuthFailure = p.CancelOnAuthFailure;
    s.useServerAuth = p.UseServerAuth;
    s.proxyAuth = prefs.UseProxy && prefs.UseProxyAuth;
    s.noRetryOn404 = p.NoRetryOn404;
    s.noRetryOn403 = p.NoRetryOn403;
    s.follow301 = p.FollowRedirect301;
    s.follow302 = p.FollowRedirect302;
    s.modernRedirects = prefs.FollowModernRedirects;
    s.parseContentLength = p.ParseContentLength;
    s.parseLastModified = p.ParseLastModified;
    s.parseContentType = p.ParseContentType;
    s.modernPictureTypes = prefs.ModernPictureTypes;
    return s;
}

}  // namespace kvx
