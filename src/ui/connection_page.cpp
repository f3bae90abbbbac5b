#include "ui/connection_page.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "project/settings_store.h"
#include "ui/control_binding.h"

namespace kvx::ui {
namespace {

QPlainTextEdit* Explanation(QWidget* parent, const char* id, int slot) {
    QString text = UiString(slot);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    auto* field = new QPlainTextEdit(text, parent);
    Identify(field, id, UiString(80));
    field->setReadOnly(true);
    field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return field;
}

}  // namespace

std::vector<TooltipRow> ConnectionPage::Tooltips() {
    return {{"c1076", 80}, {"c1077", 301}, {"c1075", 80}, {"c1074", 79}};
}

ConnectionPage::ConnectionPage(QWidget* parent) : SettingsPage(parent) {
    setObjectName(QStringLiteral("connectionPage"));
    QPlainTextEdit* why = Explanation(this, "c1076", 302);
    why->setMaximumHeight(why->fontMetrics().lineSpacing() * 4 + 12);
    doNotTest_ = MakeCheck(this, "c1077", UiString(300));
    QPlainTextEdit* disconnection = Explanation(this, "c1075", 228);
    checkDisconnect_ = MakeCheck(this, "c1074", UiString(260));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(why);
    layout->addWidget(doNotTest_);
    layout->addWidget(disconnection, 1);
    layout->addWidget(checkDisconnect_);

    Fill(doNotTest_, CurrentPreferences.DoNotTestConnection);
    Fill(checkDisconnect_, CurrentPreferences.CheckDisconnect);
    // The engine reads it at its next connection failure.
    connect(checkDisconnect_, &QCheckBox::clicked, this,
            [](bool on) { CurrentPreferences.CheckDisconnect = on; });
}

void ConnectionPage::WriteBack() {
    CurrentPreferences.DoNotTestConnection = doNotTest_->isChecked();
    CurrentPreferences.CheckDisconnect = checkDisconnect_->isChecked();
}

}  // namespace kvx::ui
