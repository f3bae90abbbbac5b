#pragma once
// The Project Settings dialog, modal over parent.

#include <vector>

#include "ui/settings_frame.h"

class QWidget;

namespace kvx::ui {

void ShowProjectSettingsDialog(QWidget* parent);

// The dialog's pages in tab order (tests build the frame from it without its modal loop).
std::vector<SettingsPageRow> ProjectSettingsPages();

}  // namespace kvx::ui
