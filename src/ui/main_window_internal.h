#pragma once
// What the main window's source files (main_window*.cpp) share: the numbers of the strings
// they show and the lookup of a string's text. Only those files include it.

#include <QString>

#include "texts/ui_strings.h"

namespace kvx::ui::main_window_detail {

// String numbers.
enum : int {
    kStrStartTip = 0,
    kStrStopTip = 1,
    kStrAbortTip = 2,
    kStrStopping = 100,
    kStrWorking = 101,
    kStrIdle = 102,
    kStrNewProject = 170,
    kStrQueueSize = 186,
    kStrChooseFolder = 190,
    kStrSiteLabel = 232,
};

inline QString Text(int slot) { return QString::fromStdString(UiText(slot)); }

}  // namespace kvx::ui::main_window_detail
