// Choosing each text's access key and marking it, window by window.
#include "ui/mnemonics.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSet>
#include <QTabBar>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <vector>

namespace kvx::ui {
namespace {

// One text that can carry a key, and how to put it back.
struct Carrier {
    QString text;
    std::function<void(const QString&)> set;
};

// Where the key goes in plain: a word's first letter first, then any letter or digit; -1 when
// every candidate is taken.
qsizetype KeyPosition(const QString& plain, const QSet<QChar>& taken) {
    auto free = [&](qsizetype i) {
        const QChar c = plain[i];
        return c.isLetterOrNumber() && !taken.contains(c.toLower());
    };
    for (qsizetype i = 0; i < plain.size(); ++i) {
        const bool wordStart = i == 0 || !plain[i - 1].isLetterOrNumber();
        if (wordStart && free(i)) return i;
    }
    for (qsizetype i = 0; i < plain.size(); ++i) {
        if (free(i)) return i;
    }
    return -1;
}

QString Marked(const QString& plain, qsizetype key) {
    QString marked;
    for (qsizetype i = 0; i < plain.size(); ++i) {
        if (i == key) marked += QLatin1Char('&');
        marked += plain[i];
        if (plain[i] == QLatin1Char('&')) marked += QLatin1Char('&');
    }
    return marked;
}

}  // namespace

QString WithoutMnemonic(const QString& text) {
    QString plain;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        plain += text[i];
    }
    return plain;
}

void AssignMnemonics(QWidget* root) {
    std::vector<Carrier> carriers;
    for (QTabBar* tabs : root->findChildren<QTabBar*>()) {
        for (int i = 0; i < tabs->count(); ++i) {
            carriers.push_back({tabs->tabText(i), [tabs, i](const QString& t) { tabs->setTabText(i, t); }});
        }
    }
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->buddy() && label->textFormat() != Qt::RichText)
                carriers.push_back({label->text(), [label](const QString& t) { label->setText(t); }});
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            // Tool buttons show pictures; a tab bar's scroll buttons are its own.
            if (qobject_cast<QToolButton*>(button) || button->text().isEmpty()) continue;
            carriers.push_back({button->text(), [button](const QString& t) { button->setText(t); }});
        }
    }
    QSet<QChar> taken;
    for (Carrier& c : carriers) {
        const QString plain = WithoutMnemonic(c.text);
        const qsizetype key = KeyPosition(plain, taken);
        if (key >= 0) taken.insert(plain[key].toLower());
        const QString marked = Marked(plain, key);
        if (marked != c.text) c.set(marked);
    }
}

}  // namespace kvx::ui
