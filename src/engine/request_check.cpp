// The request page's Check report, built from the current project's request settings.
#include "engine/request_check.h"

#include "http/request.h"
#include "model/http_settings.h"
#include "model/project.h"
#include "platform/settings_store.h"
#include "platform/sync.h"
#include "texts/ui_strings.h"

namespace kvx {

RequestCheckReport BuildRequestCheckReport() {
    RequestSettings settings;
    {
        GlobalLockGuard lock(GlobalLock());
        settings = RequestSettingsOf(CurrentProject, CurrentPreferences);
    }
    RequestCheckReport report;
    report.text = UiText(154);
    if (!settings.sendHost) {
        report.text += UiText(155);
        report.warned = true;
    }
    if (!settings.sendConnection) {
        report.text += UiText(156);
        report.warned = true;
    }
    if (report.warned) report.text += "\r\n";

    const std::string pageHost = kSamplePageHost;
    std::string sample;
    report.text += UiText(157);
    GenerateRequest(sample, settings, "/path/to/page.html", pageHost, 8081, "", false, "", "",
                    nullptr, 0);
    report.text += sample;
    report.text += UiText(158);
    GenerateRequest(sample, settings, "/path/to/picture.jpg", kSamplePictureHost, 8081,
                    "http://" + pageHost + "/path/to/page.html", true, "", "", nullptr, 0);
    report.text += sample;
    if (settings.useProxy) {
        // An https picture goes through the proxy's tunnel: the proxy sees only the CONNECT.
        report.text += "Sample request for an HTTPS picture through the proxy:\r\n";
        GenerateConnectRequest(sample, settings, kSamplePictureHost, 443);
        report.text += sample;
        GenerateRequest(sample, settings, "/path/to/picture.jpg", kSamplePictureHost, 443,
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
