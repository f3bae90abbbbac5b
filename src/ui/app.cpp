// The program's run: the engine's start, the main window until its accepted close, and the
// engine's bounded end.
#include "ui/app.h"

#include <QApplication>
#include <QMessageBox>
#include <chrono>

#include "engine/dispatcher.h"
#include "engine/program_lifetime.h"
#include "model/project_file.h"
#include "ui/main_window.h"
#include "ui/qt_dialogs.h"
#include "ui/qt_front_end.h"
#include "ui/tooltip_style.h"

namespace kvx::ui {
namespace {

// How long the end waits for a retrieval's last steps; the window only closes when none runs.
constexpr std::chrono::seconds kEngineEndWait{20};

}  // namespace

int RunApplication(int argc, char** argv) {
    QApplication app(argc, argv);
    // The window may sit hidden in the notification area while a box closes: only the main
    // window's accepted close ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setStyle(new TooltipStyle);  // the application owns it

    if (!StartProgram()) {
        QMessageBox::critical(
            nullptr, QStringLiteral("Initialization error"),
            QStringLiteral("Failure occurred while trying to initialize winsock interface.\n"
                           "Korvexambler needs at least winsock 1.1 to run properly."));
        return -1;
    }

    int status = 0;
    {
        QtFrontEnd frontEnd;
        frontEnd.Install();
        QtDialogs dialogs;
        dialogs.Install();

        // At most one argument: the project file to open.
        const QStringList args = QCoreApplication::arguments();
        const QString project = args.size() > 1 ? args.at(1) : QString();

        MainWindow window(frontEnd, project);
        dialogs.SetEngineBoxShown([&window](const QString& caption, const QString& text) {
            window.EndMessageShown(caption, text);
        });
        QObject::connect(&window, &MainWindow::closed, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        window.show();
        status = QApplication::exec();

        // The engine's threads end before the seams they call go away.
        JoinRetrievalManager(kEngineEndWait);
        JoinWatchdog();
        WaitForAutosave();
    }
    EndProgram();
    return status;
}

}  // namespace kvx::ui
