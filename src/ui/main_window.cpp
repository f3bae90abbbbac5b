#include "ui/main_window.h"

namespace kvx::ui {

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("[New project] - Korvexambler " KVX_VERSION));
}

}  // namespace kvx::ui
