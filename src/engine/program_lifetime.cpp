// The program's start-up before its front end and its shut-down after it.
#include "engine/program_lifetime.h"

#include "diag/trace_log.h"
#include "engine/dispatcher.h"
#include "http/connection.h"
#include "model/project.h"
#include "platform/settings_store.h"
#include "texts/language_files.h"
#include "texts/ui_strings.h"

namespace kvx {

bool StartProgram() {
    if (!StartNetworking()) return false;
    trace::InitFromSettings();
    KVX_TRACE("Application started.");
    LoadConnectionProbe();
    Languages() = ScanLanguages();
    SettingsStore::LoadUserPreferences(CurrentPreferences);
    const LanguageEntry& language = ChooseStartLanguage(Languages());
    ApplyLanguage(language);
    SetCurrentLanguage(language);
    NewProject();
    return true;
}

void EndProgram(bool savePreferences) {
    if (savePreferences) SettingsStore::SaveUserPreferences(CurrentPreferences);
    // Replacing the project with an empty one lets go of its contents while networking still runs.
    NewProject();
    StopNetworking();
    UnloadConnectionProbe();
    ResetUiStrings();
}

}  // namespace kvx
