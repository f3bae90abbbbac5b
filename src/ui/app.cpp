#include "ui/app.h"

#include <QApplication>

#include "ui/main_window.h"

namespace kvx::ui {

int RunApplication(int argc, char** argv) {
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    return QApplication::exec();
}

}  // namespace kvx::ui
