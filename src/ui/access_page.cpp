// The Access page's controls, filled from the project and written back to it.
#include "ui/access_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "model/project.h"
#include "ui/control_binding.h"

namespace kvx::ui {
namespace {

// The record keeps this much of the login and the password.
constexpr int kCredentialChars = 99;

}  // namespace

std::vector<TooltipRow> AccessPage::Tooltips() {
    return {{"c1135", 380}, {"c1138", 381}, {"c1139", 382}, {"c1141", 383}};
}

AccessPage::AccessPage(QWidget* parent) : SettingsPage(parent) {
    setObjectName(QStringLiteral("accessPage"));

    QGroupBox* server = MakeGroup(this, "c1201", UiString(377));
    auto* grid = new QGridLayout(server);
    useAuth_ = MakeCheck(server, "c1135", UiString(378));
    QLabel* loginLabel = MakeLabel(server, "c1136", UiString(369));
    login_ = MakeField(server, "c1138", UiString(369));
    loginLabel->setBuddy(login_);
    QLabel* passwordLabel = MakeLabel(server, "c1137", UiString(370));
    password_ = MakeField(server, "c1139", UiString(370));
    password_->setEchoMode(QLineEdit::Password);
    passwordLabel->setBuddy(password_);
    grid->addWidget(useAuth_, 0, 0, 1, 2);
    grid->addWidget(loginLabel, 1, 0);
    grid->addWidget(login_, 1, 1);
    grid->addWidget(passwordLabel, 2, 0);
    grid->addWidget(password_, 2, 1);

    QGroupBox* failure = MakeGroup(this, "c1140", UiString(379));
    auto* failureLayout = new QVBoxLayout(failure);
    cancelOnFailure_ = MakeCheck(
        failure, "c1141", QStringLiteral("401 Unauthorized; 407 Proxy Authentication Required"));
    failureLayout->addWidget(cancelOnFailure_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(server);
    layout->addWidget(failure);
    layout->addStretch(1);

    connect(useAuth_, &QCheckBox::toggled, this, [this](bool on) {
        SetModified();
        CurrentProject.UseServerAuth = on;
        login_->setEnabled(on);
        password_->setEnabled(on);
    });
    connect(cancelOnFailure_, &QCheckBox::toggled, this, [](bool on) {
        SetModified();
        CurrentProject.CancelOnAuthFailure = on;
    });
    for (QLineEdit* field : {login_, password_}) {
        connect(field, &QLineEdit::textChanged, this, [] { SetModified(); });
    }

    Fill();
}

void AccessPage::Fill() {
    const Project& p = CurrentProject;
    // The ui:: prefix is needed: inside the class the member Fill hides the free functions of that
    // name.
    ui::Fill(useAuth_, p.UseServerAuth);
    ui::Fill(login_, p.AuthLogin, kCredentialChars);
    ui::Fill(password_, p.AuthPassword, kCredentialChars);
    ui::Fill(cancelOnFailure_, p.CancelOnAuthFailure);
    login_->setEnabled(p.UseServerAuth);
    password_->setEnabled(p.UseServerAuth);
}

void AccessPage::WriteBack() {
    Project& p = CurrentProject;
    p.UseServerAuth = useAuth_->isChecked();
    p.CancelOnAuthFailure = cancelOnFailure_->isChecked();
    // The limit counts characters while typing but bytes here. Sixty two-byte letters fit the
    // field yet take 120 bytes, so 49 of them (98 bytes) are kept.
    ReadBack(login_, p.AuthLogin, kCredentialChars);
    ReadBack(password_, p.AuthPassword, kCredentialChars);
}

}  // namespace kvx::ui
