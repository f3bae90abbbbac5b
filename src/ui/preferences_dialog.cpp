#include "ui/preferences_dialog.h"

#include <QMessageBox>

namespace kvx::ui {

// Stands in until the dialog's pages exist.
void ShowUserPreferencesDialog(QWidget* parent) {
    QMessageBox::information(parent, QStringLiteral("User preferences"),
                             QStringLiteral("The user preferences dialog is not built yet."));
}

}  // namespace kvx::ui
