// The Proxy page's controls and which of them are enabled, written back to the preferences.
#include "ui/proxy_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "http/url.h"
#include "platform/dialogs.h"
#include "platform/settings_store.h"
#include "texts/ui_strings.h"
#include "ui/control_binding.h"

namespace kvx::ui {
namespace {

// The login and the password are read with up to this many characters.
constexpr int kCredentialChars = 1023;

// Shows the proxy preferences and writes them back after checking them. The constructor builds the
// controls, fills them from CurrentPreferences and only then connects the two check boxes, which
// store their state at once and update what is enabled. The text fields wait for WriteBack, which
// checks the port and the host and turns the proxy off, with one warning, when either is unusable.
void Warn(int textSlot) { ShowMessageBox(UiText(textSlot), UiText(230), BoxIcon::Warning); }

}  // namespace

// The names must match those the constructor gives its controls; a control renamed there needs its
// row changed here.
std::vector<TooltipRow> ProxyPage::Tooltips() {
    return {{"c1081", 105}, {"c1083", 106}, {"c1082", 107}, {"c1131", 371},
            {"c1132", 372}, {"c1133", 373}, {"c1152", 87}};
}

ProxyPage::ProxyPage(QWidget* parent) : SettingsPage(parent) {
    setObjectName(QStringLiteral("proxyPage"));

    QGroupBox* group = MakeGroup(this, "c1100", UiString(261));
    auto* grid = new QGridLayout(group);
    useProxy_ = MakeCheck(group, "c1081", UiString(262));
    host_ = MakeField(group, "c1082", UiString(107));
    QLabel* portLabel = MakeLabel(group, "c1106", UiString(293));
    port_ = MakeField(group, "c1083", UiString(293));
    // Admits digits only, or an empty field, but sets no upper limit: 70000 can be typed and is
    // turned down in WriteBack.
    port_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), port_));
    port_->setMaximumWidth(port_->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 16);
    portLabel->setBuddy(port_);
    useAuth_ = MakeCheck(group, "c1131", UiString(368));
    QLabel* loginLabel = MakeLabel(group, "c1134", UiString(369));
    login_ = MakeField(group, "c1132", UiString(369));
    loginLabel->setBuddy(login_);
    QLabel* passwordLabel = MakeLabel(group, "c1201", UiString(370));
    password_ = MakeField(group, "c1133", UiString(370));
    password_->setEchoMode(QLineEdit::Password);
    passwordLabel->setBuddy(password_);

    grid->addWidget(useProxy_, 0, 0, 1, 4);
    grid->addWidget(host_, 1, 0, 1, 2);
    grid->addWidget(portLabel, 1, 2);
    grid->addWidget(port_, 1, 3);
    grid->addWidget(useAuth_, 2, 0, 1, 4);
    grid->addWidget(loginLabel, 3, 0);
    grid->addWidget(login_, 3, 1, 1, 3);
    grid->addWidget(passwordLabel, 4, 0);
    grid->addWidget(password_, 4, 1, 1, 3);
    grid->setColumnStretch(1, 1);

    closeBySelf_ = MakeCheck(this, "c1152", UiString(86));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(closeBySelf_);
    layout->addStretch(1);

    const UserPreferences& prefs = CurrentPreferences;
    // Filled before the signals are connected, so that setting the boxes does not run the handlers
    // below and write to the preferences being read.
    Fill(useProxy_, prefs.UseProxy);
    Fill(port_, std::to_string(prefs.ProxyPort), 5);
    Fill(host_, prefs.ProxyUrl, kCredentialChars);
    Fill(useAuth_, prefs.UseProxyAuth);
    Fill(login_, prefs.ProxyLogin, kCredentialChars);
    Fill(password_, prefs.ProxyPassword, kCredentialChars);
    Fill(closeBySelf_, prefs.CloseConnectionBySelf);
    // Needed here because no handler has run yet for the states just filled in.
    UpdateEnabling();

    connect(useProxy_, &QCheckBox::toggled, this, [this](bool on) {
        CurrentPreferences.UseProxy = on;
        UpdateEnabling();
    });
    connect(useAuth_, &QCheckBox::toggled, this, [this](bool on) {
        CurrentPreferences.UseProxyAuth = on;
        UpdateEnabling();
    });
}

// The login fields need both boxes checked. With the proxy off and authentication checked, the
// authentication box is greyed but keeps its check, so turning the proxy on again brings the login
// fields back as they were.
void ProxyPage::UpdateEnabling() {
    const bool proxy = useProxy_->isChecked();
    const bool auth = proxy && useAuth_->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(port_), static_cast<QWidget*>(host_),
                       static_cast<QWidget*>(useAuth_)})
        w->setEnabled(proxy);
    login_->setEnabled(auth);
    password_->setEnabled(auth);
}

void ProxyPage::WriteBack() {
    UserPreferences& prefs = CurrentPreferences;
    prefs.UseProxy = useProxy_->isChecked();
    prefs.UseProxyAuth = useAuth_->isChecked();
    prefs.CloseConnectionBySelf = closeBySelf_->isChecked();

    // The port first, so that at most one of the two warnings shows. A number beyond 65535 is
    // no port at all, rather than another port by its low 16 bits.
    const auto port = LeadingUnsigned(port_->text());
    // 70000 fails this test; cast without it, it would become port 4464.
    if (port && *port <= 0xFFFF) {
        prefs.ProxyPort = static_cast<uint16_t>(*port);
    } else {
        prefs.ProxyPort = 0;
        if (prefs.UseProxy) {
            Warn(229);
            // Clearing the preference is also what keeps the host check below from warning a
            // second time.
            prefs.UseProxy = false;
        }
    }

    // Stored even when authentication is off, so the credentials are still there when it is turned
    // on again.
    prefs.ProxyLogin = ReadText(login_, kCredentialChars);
    prefs.ProxyPassword = ReadText(password_, kCredentialChars);

    // Only the host of what was typed: a scheme, a port or a path typed with it is dropped.
    std::string host;
    if (GetUrlHost(ReadText(host_, kCredentialChars), host, std::string()) && !host.empty()) {
        prefs.ProxyUrl = host;
    } else {
        // An unusable host is cleared even with the proxy off; only the warning depends on the
        // proxy being in use.
        prefs.ProxyUrl.clear();
        if (prefs.UseProxy) {
            Warn(231);
            prefs.UseProxy = false;
        }
    }
}

}  // namespace kvx::ui
