// The Integration page: the association's state and the Integrate command that writes it.
#include "ui/integration_page.h"

#include <QFile>
#include <QLabel>
#include <QTextEdit>
#include <QPushButton>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QVBoxLayout>

#include "platform/dialogs.h"
#include "platform/paths.h"
#include "platform/shell_association.h"
#include "texts/ui_strings.h"
#include "ui/control_binding.h"
#include "ui/preference_texts.h"

// Resources of a static library are registered by name, from the global namespace.
static void InitIntegrationIcons() { Q_INIT_RESOURCE(integration_icons); }

namespace kvx::ui {
namespace {

// Returns the file's bytes unchanged, or an empty string when it cannot be opened; the caller gets
// no other sign of a failure.
std::string ResourceText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

}  // namespace

std::vector<TooltipRow> IntegrationPage::Tooltips() { return {{"c1068", 66}, {"c1071", 67}}; }

// The status box is created and styled before ShowStatus, which writes into it at the end.
IntegrationPage::IntegrationPage(QWidget* parent) : SettingsPage(parent) {
    setObjectName(QStringLiteral("integrationPage"));
    QLabel* about = MakeLabel(this, "c1105", UiString(282));
    about->setWordWrap(true);
    QPushButton* integrate = MakeButton(this, "c1068", UiString(283));
    status_ = new QTextEdit(this);
    Identify(status_, "c1071", UiString(67));
    status_->setReadOnly(true);
    // QTextEdit wraps at its own width by default, so long status texts break into lines and need
    // no sideways scrolling.
    status_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont font(QStringLiteral("Times New Roman"));
    font.setStyleHint(QFont::Serif);  // the Roman family where that face is missing
    font.setPixelSize(26);
    font.setBold(true);
    status_->setFont(font);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(about);
    layout->addWidget(integrate, 0, Qt::AlignHCenter);
    layout->addWidget(status_, 1);

    connect(integrate, &QPushButton::clicked, this, [this] { Integrate(); });
    ShowStatus();
}

// Asks for the state anew each time, so it can be called after any change to the records. The
// switch has no default: a value outside the four cases would leave the box empty.
void IntegrationPage::ShowStatus() {
    QString text;
    switch (shell::CurrentStatus(paths::ProgramPath())) {
        case shell::IntegrationStatus::NotIntegrated: text = UiString(222); break;
        case shell::IntegrationStatus::OtherAssociation: text = UiString(223); break;
        case shell::IntegrationStatus::Integrated: text = UiString(224); break;
        case shell::IntegrationStatus::SystemEntry:
            text = PreferenceTextOf("Integration.SystemEntry");
            break;
    }
    // With plain line feeds each line becomes one text block, the unit that the alignment below
    // works on.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    status_->setPlainText(text);
    // Every line centred.
    QTextCursor cursor(status_->document());
    // A fresh cursor has no selection and would format the first block alone. The alignment
    // belongs to the blocks just made by setPlainText, so it is applied again after each new text.
    cursor.select(QTextCursor::Document);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    // Merging changes the alignment and leaves the blocks' other properties as they are.
    cursor.mergeBlockFormat(centred);
}

void IntegrationPage::Integrate() {
    // Must come before the reads below: until the icons are registered, the ":/integration" paths
    // do not open and ResourceText returns empty strings.
    InitIntegrationIcons();
    shell::IntegrationIcons icons;
    icons.programSvg = ResourceText(QStringLiteral(":/integration/korvexambler.svg"));
    icons.projectFileSvg =
        ResourceText(QStringLiteral(":/integration/application-x-korvexambler-project.svg"));
    if (shell::Integrate(paths::ProgramPath(), icons)) {
        ShowMessageBox(UiText(226), UiText(227), BoxIcon::Information);
    } else {
        ShowMessageBox(UiText(225), "Korvexambler 1.9.2", BoxIcon::Error);
    }
    ShowStatus();  // tells what state the records are in, after a failure too
}

}  // namespace kvx::ui
