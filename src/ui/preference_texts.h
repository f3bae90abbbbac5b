#pragma once
// Labels and tooltips of the preferences that came after the numbered string table was fixed.
// A language file gives them under their own keys ("Pref.<name>" and "Pref.<name>.Tip") in its
// usual section; a file without them leaves the English text.

#include <QString>
#include <span>
#include <string_view>

namespace kvx::ui {

struct PreferenceText {
    const char* key;      // "Pref.FollowModernRedirects"
    const char* english;  // built-in text
};

// Every such text, labels and tooltips.
std::span<const PreferenceText> PreferenceTexts();

// The text in the current language (its file is read on first use after a change).
QString PreferenceTextOf(const PreferenceText& text);
// The same by key; an unknown key gives an empty text.
QString PreferenceTextOf(std::string_view key);

}  // namespace kvx::ui
