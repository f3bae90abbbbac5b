#pragma once
// The Open button's menu of the projects used last: kept newest first in the preferences
// (RecentProjects, at most kRecentProjectsKept), noted whenever a project file is loaded or
// saved. Choosing one that is no longer there drops it from the list and says so. GUI thread.

#include <QMenu>
#include <QString>
#include <string>
#include <vector>

namespace kvx::ui {

// path as the newest of list, once, with at most kRecentProjectsKept entries.
void NoteRecentProject(std::vector<std::string>& list, const std::string& path);

class RecentProjectsMenu : public QMenu {
    Q_OBJECT
public:
    explicit RecentProjectsMenu(QWidget* parent = nullptr);

    // Notes path in the preferences' list and rebuilds the menu.
    void Note(const QString& path);
    // Rebuilds the entries from the preferences' list (also after the list changed elsewhere).
    void Rebuild();
    // True when path is a project file that is there; otherwise drops it from the list,
    // says so in a box and gives false.
    bool StillThere(const QString& path);

signals:
    // An entry was chosen: the window opens it as Open does, after its save question.
    void projectChosen(const QString& path);
};

}  // namespace kvx::ui
