// The predefined request configurations, written into a project's request fields.
#include "model/request_presets.h"

#include "model/project.h"

namespace kvx {

// Reduces the preset number to four flags and then assigns each field below from them, so the
// fields set here keep nothing from an earlier preset or from the user's edits. The one-argument
// overload runs the same steps on CurrentProject.
void ApplyRequestPreset(Project& p, int32_t preset) {
    if (preset != PRESET_NO_FIELDS && preset != PRESET_MINIMUM && preset != PRESET_MSIE_6) {
        preset = PRESET_OPERA_7_52;
    }
    const bool none = preset == PRESET_NO_FIELDS;
    const bool minimum = preset == PRESET_MINIMUM;
    const bool msie = preset == PRESET_MSIE_6;
    // Covers both browser presets, so the choices below must test msie before browser. A preset of
    // 7, for example, has become 3 by now: browser is true and msie false, which picks the Opera
    // strings.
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

}  // namespace kvx
