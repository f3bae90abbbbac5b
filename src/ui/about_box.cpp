#include "ui/about_box.h"

#include <QMessageBox>

namespace kvx::ui {

// Stands in until the About box is built.
void ShowAboutBox(QWidget* parent) {
    QMessageBox::about(parent, QStringLiteral("Korvexambler"),
                       QStringLiteral("Korvexambler " KVX_VERSION));
}

}  // namespace kvx::ui
