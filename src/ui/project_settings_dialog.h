#pragma once
// The Project Settings dialog, modal over parent.

class QWidget;

namespace kvx::ui {

void ShowProjectSettingsDialog(QWidget* parent);

}  // namespace kvx::ui
