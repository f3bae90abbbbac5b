#pragma once
// The About box, modal over parent.

class QWidget;

namespace kvx::ui {

void ShowAboutBox(QWidget* parent);

}  // namespace kvx::ui
