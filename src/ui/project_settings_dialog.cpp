#include "ui/project_settings_dialog.h"

#include <QMessageBox>

namespace kvx::ui {

// Stands in until the dialog's pages exist.
void ShowProjectSettingsDialog(QWidget* parent) {
    QMessageBox::information(parent, QStringLiteral("Project settings"),
                             QStringLiteral("The project settings dialog is not built yet."));
}

}  // namespace kvx::ui
