#pragma once
// The User Preferences dialog, modal over parent: the Common, Connection, Proxy and Integration
// pages on the settings frame. It may be open while a retrieval runs; the engine reads a changed
// value at its next job.

#include <vector>

#include "ui/settings_frame.h"

class QWidget;

namespace kvx::ui {

std::vector<SettingsPageRow> UserPreferencesPages();

// Runs the dialog; when it closes, every page's values are in the preferences and saved.
void ShowUserPreferencesDialog(QWidget* parent);

}  // namespace kvx::ui
