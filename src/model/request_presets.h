#pragma once
// The four predefined request configurations, which overwrite a project's request fields. Apart
// from the request composer, which reads those fields but never edits a project.

#include <cstdint>

namespace kvx {

struct Project;

// The predefined request configurations; the labels are strings 278 to 281.
enum RequestPreset : int32_t {
    PRESET_NO_FIELDS = 0,
    PRESET_MINIMUM = 1,
    PRESET_MSIE_6 = 2,
    PRESET_OPERA_7_52 = 3,
};

// Overwrites the request fields of project (SendCookie and Cookie stay). Any number other than
// 0, 1 and 2 gives PRESET_OPERA_7_52.
void ApplyRequestPreset(Project& project, int32_t preset);
void ApplyRequestPreset(int32_t preset);  // on CurrentProject

}  // namespace kvx
