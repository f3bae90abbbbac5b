#pragma once
// Filling controls from settings and reading them back. Every fill runs under QSignalBlocker,
// so filling a page never counts as an edit (the change handlers are what mark a project
// modified). Reading back cuts texts to the byte limits the record keeps.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QLabel;
class QPushButton;
class QGroupBox;
class QWidget;

namespace kvx::ui {

// Slot i of the interface texts as it is now.
QString UiString(int slot);
// A text of the record (UTF-8) for a control.
QString ToQt(std::string_view text);

// The control's ID as objectName and its accessible name, so tests, screen readers and
// translators find it.
void Identify(QWidget* control, const char* id, const QString& accessibleName);

// Controls with their ID and accessible name set; the caller puts them into a layout.
QCheckBox* MakeCheck(QWidget* parent, const char* id, const QString& text);
QPushButton* MakeButton(QWidget* parent, const char* id, const QString& text);
QLabel* MakeLabel(QWidget* parent, const char* id, const QString& text);
QGroupBox* MakeGroup(QWidget* parent, const char* id, const QString& title);
// A drop-down list; an edit field labelled by accessibleName.
QComboBox* MakeList(QWidget* parent, const char* id, const QString& accessibleName);
QLineEdit* MakeField(QWidget* parent, const char* id, const QString& accessibleName);

void Fill(QCheckBox* box, bool checked);
void Fill(QLineEdit* field, std::string_view text, int maxLength);
// Replaces the entries; selected -1 (or out of range) leaves no entry selected.
void Fill(QComboBox* list, const QStringList& entries, int selected);
void Select(QComboBox* list, int selected);

// Lets the field take no more than maxBytes bytes of UTF-8, what a project file keeps there:
// a keystroke or a paste beyond it is refused with a tip that names the field and its limit.
void LimitUtf8Bytes(QLineEdit* field, size_t maxBytes, const QString& name);

// The text as UTF-8, at most maxBytes bytes and never a cut character.
std::string Utf8Within(const QString& text, size_t maxBytes);
// The field's text, as Utf8Within.
std::string ReadText(const QLineEdit* field, size_t maxBytes);
// Takes the field's text into target only when it differs from what Fill put there, so a
// stored text longer than the field's limit survives a look at its page.
void ReadBack(const QLineEdit* field, std::string& target, size_t maxBytes);
// Scrolls a field the program filled back to its first character: a long text shows its start.
void ShowStart(QLineEdit* field);

// The number at the start of text (after blanks) read as unsigned decimal, as a drop-down list
// shows it; nothing when it starts with no digit. Saturates instead of overflowing.
std::optional<uint32_t> LeadingUnsigned(const QString& text);
// A signed decimal at the start of text: optional sign, then digits; 0 when there are none.
// Saturates at the int32 limits.
int32_t LeadingSigned(const QString& text);

}  // namespace kvx::ui

namespace kvx::ui {

// The caption of question boxes and of a few fixed error boxes.
inline constexpr const char* kProgramCaption = "Korvexambler " KVX_VERSION;

}  // namespace kvx::ui
