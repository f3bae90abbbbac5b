#pragma once
// The seam for message boxes, question boxes and file dialogs that core operations show. The GUI
// shows real dialogs, the command line answers without asking, tests script the answers and
// record what was shown.

#include <optional>
#include <string>

namespace kvx {

// The exclamation icon and the warning icon are one and the same.
enum class BoxIcon { None, Information, Warning, Error, Question };

// YesNoDefaultNo: a question about a destructive step, where Enter (and nobody asking) means No.
enum class BoxButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, YesNoDefaultNo };

enum class BoxAnswer { Ok, Cancel, Yes, No, Retry };

struct FileDialogRequest {
    std::string title;
    std::string filter;  // NUL-separated pairs of description and pattern, as in string 162
    std::string defaultExtension;
    std::string initialPath;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // The do-nothing answer is the first button: Ok or Yes; for Retry / Cancel it is Cancel,
    // since retrying with nobody to mend the cause would only repeat the failure; for
    // YesNoDefaultNo it is the default, No.
    virtual BoxAnswer MessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                                 BoxButtons buttons);

    // The chosen path, or nothing when cancelled. The do-nothing answer is "cancelled".
    virtual std::optional<std::string> OpenFile(const FileDialogRequest& request);
    virtual std::optional<std::string> SaveFile(const FileDialogRequest& request);
    virtual std::optional<std::string> BrowseFolder(const std::string& title,
                                                    const std::string& initialPath);
};

Dialogs& CurrentDialogs();

// Installs d (not owned; nullptr restores the do-nothing one).
void InstallDialogs(Dialogs* d);

// Shorthand for CurrentDialogs().MessageBox(...).
BoxAnswer ShowMessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                         BoxButtons buttons = BoxButtons::Ok);

}  // namespace kvx
