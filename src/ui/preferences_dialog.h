#pragma once
// The User Preferences dialog, modal over parent.

class QWidget;

namespace kvx::ui {

void ShowUserPreferencesDialog(QWidget* parent);

}  // namespace kvx::ui
