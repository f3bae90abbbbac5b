#pragma once
// Alt+letter access keys for the labels, buttons, check boxes and tabs of a window, chosen from
// their own texts: the string table and the language files carry no markers, so every language
// gets keys of its own words. GUI thread only.

#include <QString>

class QWidget;

namespace kvx::ui {

// Gives every label with a buddy, every button or check box with a text and every tab under
// root a key of its own: the first letter of a word where that is free, else any free letter
// or digit. Tabs are served first, so their keys stay when pages change. Texts set since the
// last call are taken as they are; run it again after texts change.
void AssignMnemonics(QWidget* root);

// The text as shown: the marker before the key gone, a doubled '&' single again.
QString WithoutMnemonic(const QString& text);

}  // namespace kvx::ui
