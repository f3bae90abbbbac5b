// The recent projects list and the menu that shows it.
#include "ui/recent_projects.h"

#include <QFileInfo>
#include <algorithm>

#include "platform/dialogs.h"
#include "platform/settings_store.h"
#include "ui/preference_texts.h"

namespace kvx::ui {

void NoteRecentProject(std::vector<std::string>& list, const std::string& path) {
    if (path.empty()) return;
    std::erase(list, path);
    list.insert(list.begin(), path);
    if (list.size() > kRecentProjectsKept) list.resize(kRecentProjectsKept);
}

RecentProjectsMenu::RecentProjectsMenu(QWidget* parent) : QMenu(parent) {
    setObjectName(QStringLiteral("recentProjects"));
    Rebuild();
}

void RecentProjectsMenu::Note(const QString& path) {
    // The list keeps full paths, so that an entry opens wherever the program was started.
    const QString full = QFileInfo(path).absoluteFilePath();
    std::vector<std::string>& list = CurrentPreferences.RecentProjects;
    if (!list.empty() && list.front() == full.toStdString()) return;
    NoteRecentProject(list, full.toStdString());
    Rebuild();
}

void RecentProjectsMenu::Rebuild() {
    clear();
    setAccessibleName(PreferenceTextOf("Recent.Menu"));
    setTitle(PreferenceTextOf("Recent.Menu"));
    int number = 1;
    for (const std::string& entry : CurrentPreferences.RecentProjects) {
        const QString path = QString::fromStdString(entry);
        // "&1 pics.kvx" with the folder in the tip: the number is the entry's mnemonic.
        QString name = QFileInfo(path).fileName();
        name.replace(QLatin1Char('&'), QLatin1String("&&"));
        QAction* action = addAction(QStringLiteral("&%1 %2").arg(number++).arg(name));
        action->setToolTip(path);
        action->setStatusTip(path);
        connect(action, &QAction::triggered, this, [this, path] { emit projectChosen(path); });
    }
    if (CurrentPreferences.RecentProjects.empty()) {
        addAction(PreferenceTextOf("Recent.None"))->setEnabled(false);
    }
}

bool RecentProjectsMenu::StillThere(const QString& path) {
    if (QFileInfo(path).isFile()) return true;
    std::erase(CurrentPreferences.RecentProjects, path.toStdString());
    Rebuild();
    ShowMessageBox(PreferenceTextOf("Recent.Gone").arg(path).toStdString(),
                   PreferenceTextOf("Recent.Menu").toStdString(), BoxIcon::Information,
                   BoxButtons::Ok);
    return false;
}

}  // namespace kvx::ui
