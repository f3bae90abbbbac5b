#pragma once
// The report of the request page's Check button: warnings about missing fields and sample
// requests composed from the current project and preferences. Apart from the http layer because
// it reads the project and speaks through the texts and the dialog seam.

#include <string>

#include "platform/dialogs.h"

namespace kvx {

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
