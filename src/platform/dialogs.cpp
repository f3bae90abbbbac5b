// The installed dialogs seam and its do-nothing default.
#include "platform/dialogs.h"

#include <atomic>

namespace kvx {
namespace {
// Holds one process-wide pointer to the active dialogs object, starting at a static object that
// answers without showing anything. Since the pointer is never null, ShowMessageBox and other
// callers go through CurrentDialogs without a check.
Dialogs g_nullDialogs;
std::atomic<Dialogs*> g_dialogs{&g_nullDialogs};
}  // namespace

BoxAnswer Dialogs::MessageBox(const std::string&, const std::string&, BoxIcon,
                              BoxButtons buttons) {
    switch (buttons) {
        case BoxButtons::YesNo:
        case BoxButtons::YesNoCancel:
            return BoxAnswer::Yes;
        case BoxButtons::RetryCancel:
            return BoxAnswer::Cancel;
        case BoxButtons::YesNoDefaultNo:
            return BoxAnswer::No;
        // Both sets leave the switch for the Ok below, as would a value outside the enumeration.
        case BoxButtons::Ok:
        case BoxButtons::OkCancel:
            break;
    }
    return BoxAnswer::Ok;
}

std::optional<std::string> Dialogs::OpenFile(const FileDialogRequest&) { return std::nullopt; }
std::optional<std::string> Dialogs::SaveFile(const FileDialogRequest&) { return std::nullopt; }
std::optional<std::string> Dialogs::BrowseFolder(const std::string&, const std::string&) {
    return std::nullopt;
}

// Hands out a plain reference, so an installed object must outlive the calls still using it, even
// after another replaces it.
Dialogs& CurrentDialogs() { return *g_dialogs.load(std::memory_order_acquire); }

void InstallDialogs(Dialogs* d) {
    // The release store pairs with the acquire load above: a thread that gets the new pointer also
    // sees the object fully built.
    g_dialogs.store(d ? d : &g_nullDialogs, std::memory_order_release);
}

BoxAnswer ShowMessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                         BoxButtons buttons) {
    return CurrentDialogs().MessageBox(text, caption, icon, buttons);
}

}  // namespace kvx
