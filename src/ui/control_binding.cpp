// The named controls the settings pages are built of, their fills, and the byte-limited reads.
#include "ui/control_binding.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolTip>
#include <QValidator>
#include <algorithm>
#include <limits>

#include "texts/charset.h"
#include "texts/ui_strings.h"

namespace kvx::ui {
namespace {

// Creates the named Qt controls, fills them without raising their signals, and turns their content
// back into UTF-8 of limited length or into numbers. Fill for a line edit stores the filled text
// in the dynamic property named here, and ReadBack compares the field with it, so a field has to
// be filled before it is read back. Lengths on the reading side are bytes, not characters. The
// number parsers take the leading digits of a text, ignore what follows and clamp values that are
// too large.
constexpr const char* kFilledProperty = "kvxFilled";

}  // namespace

QString UiString(int slot) { return QString::fromStdString(UiText(slot)); }

QString ToQt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The visible text usually serves as the accessible name too, hence the clean-up before it is set.
void Identify(QWidget* control, const char* id, const QString& accessibleName) {
    control->setObjectName(QString::fromLatin1(id));
    QString name = accessibleName;
    // Mnemonic markers and line breaks are for the eye only.
    name.remove(QLatin1Char('&'));
    // A space rather than nothing, so the words on both sides of the break do not run together.
    name.replace(QLatin1Char('\n'), QLatin1Char(' '));
    control->setAccessibleName(name.trimmed());
}

QCheckBox* MakeCheck(QWidget* parent, const char* id, const QString& text) {
    auto* box = new QCheckBox(text, parent);
    Identify(box, id, text);
    return box;
}

QPushButton* MakeButton(QWidget* parent, const char* id, const QString& text) {
    auto* button = new QPushButton(text, parent);
    // In a QDialog push buttons are auto-default unless told otherwise, and Enter in a field could
    // then press one of them.
    button->setAutoDefault(false);
    Identify(button, id, text);
    return button;
}

QLabel* MakeLabel(QWidget* parent, const char* id, const QString& text) {
    auto* label = new QLabel(text, parent);
    // Without this QLabel guesses the format, and a text that looks like markup would be rendered
    // instead of shown.
    label->setTextFormat(Qt::PlainText);
    Identify(label, id, text);
    return label;
}

QGroupBox* MakeGroup(QWidget* parent, const char* id, const QString& title) {
    auto* group = new QGroupBox(title, parent);
    Identify(group, id, title);
    return group;
}

QComboBox* MakeList(QWidget* parent, const char* id, const QString& accessibleName) {
    auto* list = new QComboBox(parent);
    list->setEditable(false);
    Identify(list, id, accessibleName);
    return list;
}

QLineEdit* MakeField(QWidget* parent, const char* id, const QString& accessibleName) {
    auto* field = new QLineEdit(parent);
    Identify(field, id, accessibleName);
    return field;
}

namespace {

// Measures the input in UTF-8 bytes, which QLineEdit's own maximum length cannot do. With a limit
// of 10, five letters of two bytes fit and a sixth is refused.
class Utf8LimitValidator : public QValidator {
public:
    Utf8LimitValidator(QLineEdit* field, size_t maxBytes, const QString& name)
        : QValidator(field), field_(field), maxBytes_(maxBytes), name_(name) {}

    State validate(QString& input, int&) const override {
        const auto bytes = static_cast<size_t>(input.toUtf8().size());
        if (bytes <= maxBytes_) return Acceptable;
        // A longer text that is shown whole may still be shortened step by step.
        if (bytes < static_cast<size_t>(field_->text().toUtf8().size())) return Intermediate;
        // Placed at the field's lower edge, so the tip does not cover the text.
        QToolTip::showText(field_->mapToGlobal(QPoint(0, field_->height())),
                           QStringLiteral("%1 holds at most %2 bytes in a project file")
                               .arg(name_)
                               .arg(maxBytes_),
                           field_);
        return Invalid;
    }

private:
    QLineEdit* field_;
    size_t maxBytes_;
    QString name_;
};

}  // namespace

// setValidator takes no ownership; the validator lives as long as the field because the field is
// its QObject parent.
void LimitUtf8Bytes(QLineEdit* field, size_t maxBytes, const QString& name) {
    field->setValidator(new Utf8LimitValidator(field, maxBytes, name));
}

// The blocker ends with the function, so handlers run again for the user's next click.
void Fill(QCheckBox* box, bool checked) {
    QSignalBlocker block(box);
    box->setChecked(checked);
}

void Fill(QLineEdit* field, std::string_view text, int maxLength) {
    QSignalBlocker block(field);
    const QString value = ToQt(text);
    // The limit is for typing: a longer stored text is shown whole, so looking at a page never
    // cuts it.
    field->setMaxLength(std::max<int>(maxLength, static_cast<int>(value.size())));
    // Must follow setMaxLength, since QLineEdit cuts a text to the limit in force. With maxLength
    // 1023 and 1500 stored characters the limit has become 1500 by now.
    field->setText(value);
    // What was filled, so that reading back sees any change, however it was made.
    field->setProperty(kFilledProperty, value);
    ShowStart(field);
}

// Adding entries to an empty list makes Qt select the first one, so the index is always set
// afterwards, to -1 when selected is out of range.
void Fill(QComboBox* list, const QStringList& entries, int selected) {
    QSignalBlocker block(list);
    list->clear();
    list->addItems(entries);
    list->setCurrentIndex(selected >= 0 && selected < entries.size() ? selected : -1);
}

void Select(QComboBox* list, int selected) {
    QSignalBlocker block(list);
    list->setCurrentIndex(selected >= 0 && selected < list->count() ? selected : -1);
}

// The cut falls between characters: two letters of two bytes each with maxBytes 3 give one letter,
// 2 bytes.
std::string Utf8Within(const QString& text, size_t maxBytes) {
    const std::string utf8 = text.toStdString();
    return std::string(Utf8Prefix(utf8, maxBytes));
}

std::string ReadText(const QLineEdit* field, size_t maxBytes) {
    return Utf8Within(field->text(), maxBytes);
}

// The unchanged case must not touch target: 1500 stored bytes survive a limit of 1023, but after
// any edit only the part within the limit is kept. A field that was never filled compares with an
// empty text.
void ReadBack(const QLineEdit* field, std::string& target, size_t maxBytes) {
    // Not Qt's modified flag: text set through the accessibility interface or by the program
    // clears it, and would be lost.
    if (field->text() != field->property(kFilledProperty).toString())
        target = ReadText(field, maxBytes);
}

void ShowStart(QLineEdit* field) { field->setCursorPosition(0); }

// "  56 kB" gives 56, "-5" and an empty text give nothing, "9999999999" gives 4294967295.
std::optional<uint32_t> LeadingUnsigned(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace()) ++i;
    // Compares with the ASCII digits only; digits of other scripts count as no number.
    if (i >= text.size() || text[i].unicode() < '0' || text[i].unicode() > '9') return std::nullopt;
    uint64_t value = 0;
    for (; i < text.size() && text[i].unicode() >= '0' && text[i].unicode() <= '9'; ++i) {
        value = value * 10 + (text[i].unicode() - '0');
        // Checked after each digit, so value never exceeds the 32-bit range before the next
        // multiplication and the 64-bit sum cannot overflow.
        if (value > std::numeric_limits<uint32_t>::max())
            return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(value);
}

// "-12px" gives -12, "+7" gives 7, and "-" or "abc" gives 0, which the caller cannot tell from a
// real 0.
int32_t LeadingSigned(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace()) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int64_t value = 0;
    // The magnitude allowed is one larger for negative numbers: 2147483648 against 2147483647. It
    // is computed in 64 bits because the negated int32 minimum does not fit into 32.
    const int64_t limit = negative ? -int64_t{std::numeric_limits<int32_t>::min()}
                                   : int64_t{std::numeric_limits<int32_t>::max()};
    for (; i < text.size() && text[i].unicode() >= '0' && text[i].unicode() <= '9'; ++i) {
        value = value * 10 + (text[i].unicode() - '0');
        // Stops at the limit, so further digits cannot overflow value: "-3000000000" ends as
        // -2147483648.
        if (value >= limit) {
            value = limit;
            break;
        }
    }
    return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace kvx::ui
