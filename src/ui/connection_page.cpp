// The Connection page's controls, with the switches for today's sites, written back to the
// preferences.
#include "ui/connection_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "platform/dialogs.h"
#include "platform/settings_store.h"
#include "ui/control_binding.h"
#include "ui/preference_texts.h"

namespace kvx::ui {
namespace {

// Builds the page whose controls edit the connection, cookie and TLS fields of CurrentPreferences.
// The constructor creates the controls, fills them from the preferences and connects them; most
// check boxes store a change at once, while the "do not test" box and the two path fields wait for
// WriteBack. The table kModernSwitches drives one group: the constructor makes a box per row, and
// WriteBack pairs boxes and rows again by index. Path fields are filled with Fill and read with
// ReadBack, which relies on what Fill remembered.
QPlainTextEdit* Explanation(QWidget* parent, const char* id, int slot) {
    QString text = UiString(slot);
    // Leaves one line break character per line where the text carries a CR LF pair.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    auto* field = new QPlainTextEdit(text, parent);
    // The explanations share one accessible name and differ by ID; what they say is read from
    // their content.
    Identify(field, id, UiString(80));
    field->setReadOnly(true);
    // The text wraps at the widget's width by default, so there is nothing to scroll sideways.
    field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return field;
}

// The switches for today's sites: each, when off, brings back the older behaviour.
struct ModernSwitch {
    // Becomes the box's objectName.
    const char* id;
    // A pointer to member lets the same loop code fill, store live and write back whichever
    // preference the row names.
    bool UserPreferences::*field;
    // Key of the box's caption; with ".Tip" appended it is the key of its tooltip.
    const char* key;
};
// A new row here is enough to get a box, its tip, its live update and its write-back. The row
// order is the order of the boxes on the page.
constexpr ModernSwitch kModernSwitches[] = {
    {"c1301", &UserPreferences::FollowModernRedirects, "Pref.FollowModernRedirects"},
    {"c1302", &UserPreferences::HonourRetryAfter, "Pref.HonourRetryAfter"},
    {"c1303", &UserPreferences::PauseBeforeRetry, "Pref.PauseBeforeRetry"},
    {"c1304", &UserPreferences::UseContentDispositionName, "Pref.UseContentDispositionName"},
    {"c1305", &UserPreferences::ModernLinkScan, "Pref.ModernLinkScan"},
    {"c1306", &UserPreferences::ModernPictureTypes, "Pref.ModernPictureTypes"},
    {"c1307", &UserPreferences::RememberSeenUrls, "Pref.RememberSeenUrls"},
    {"c1308", &UserPreferences::KeepCookies, "Pref.KeepCookies"},
};

// The store keeps texts of up to 1024 bytes.
constexpr int kPathChars = 1023;

// Looks up the tip under the key plus ".Tip", so "Pref.CaFile" takes "Pref.CaFile.Tip".
// UseTooltips is checked only at this moment: changing it later leaves the controls of an open
// page as they are.
void SetTip(QWidget* control, const char* key) {
    if (CurrentPreferences.UseTooltips)
        control->setToolTip(PreferenceTextOf(std::string(key) + ".Tip"));
}

}  // namespace

// The IDs must match those the constructor gives its controls. Controls that get their tip from
// SetTip are not listed.
std::vector<TooltipRow> ConnectionPage::Tooltips() {
    return {{"c1076", 80}, {"c1077", 301}, {"c1075", 80}, {"c1074", 79}};
}

// Fills run with signals blocked, so none of the handlers connected here reacts to the initial
// values.
ConnectionPage::ConnectionPage(QWidget* parent) : SettingsPage(parent) {
    setObjectName(QStringLiteral("connectionPage"));
    QPlainTextEdit* why = Explanation(this, "c1076", 302);
    // Room for three lines and a margin: with a line spacing of 16 pixels, 3 * 16 + 12 = 60.
    why->setMaximumHeight(why->fontMetrics().lineSpacing() * 3 + 12);
    doNotTest_ = MakeCheck(this, "c1077", UiString(300));
    QPlainTextEdit* disconnection = Explanation(this, "c1075", 228);
    checkDisconnect_ = MakeCheck(this, "c1074", UiString(260));

    QGroupBox* modern = MakeGroup(this, "c1300", PreferenceTextOf("Pref.ModernSites"));
    auto* modernLayout = new QVBoxLayout(modern);
    for (const ModernSwitch& s : kModernSwitches) {
        QCheckBox* box = MakeCheck(modern, s.id, PreferenceTextOf(s.key));
        SetTip(box, s.key);
        Fill(box, CurrentPreferences.*s.field);
        // Stored at once: the engine reads it at its next job.
        connect(box, &QCheckBox::toggled, this,
                [field = s.field](bool on) { CurrentPreferences.*field = on; });
        modernLayout->addWidget(box);
        // The position in modern_ must equal the row in kModernSwitches, because WriteBack uses
        // one index for both.
        modern_.push_back(box);
    }
    auto* jarRow = new QHBoxLayout;
    QLabel* jarLabel = MakeLabel(modern, "c1316", PreferenceTextOf("Pref.CookieJarFile"));
    cookieJar_ = MakeField(modern, "c1317", PreferenceTextOf("Pref.CookieJarFile"));
    SetTip(cookieJar_, "Pref.CookieJarFile");
    // Lets a mnemonic in the label move the focus to the field.
    jarLabel->setBuddy(cookieJar_);
    QPushButton* browseJar = MakeButton(modern, "c1318", QStringLiteral(">>"));
    // MakeButton has set ">>" as the accessible name, which tells a screen reader nothing, so the
    // setting's name replaces it.
    browseJar->setAccessibleName(PreferenceTextOf("Pref.CookieJarFile"));
    browseJar->setMaximumWidth(browseJar->fontMetrics().horizontalAdvance(QStringLiteral(">>")) + 24);
    jarRow->addWidget(jarLabel);
    jarRow->addWidget(cookieJar_, 1);
    jarRow->addWidget(browseJar);
    modernLayout->addLayout(jarRow);
    // The field's limit counts characters while ReadBack counts bytes: 600 letters of two bytes
    // each can be typed, but 511 of them (1022 bytes) are kept.
    Fill(cookieJar_, CurrentPreferences.CookieJarFile, kPathChars);
    // The jar is written as well as read, so any name will do.
    connect(browseJar, &QPushButton::clicked, this, [this] {
        FileDialogRequest request;
        request.title = PreferenceTextOf("Pref.CookieJarFile").toStdString();
        // The dialog starts from what the field shows now, which may not be stored yet.
        request.initialPath = ReadText(cookieJar_, kPathChars);
        // Without a choice the field stays as it is. A chosen path goes into the field only and
        // reaches the preferences in WriteBack.
        if (auto chosen = CurrentDialogs().SaveFile(request)) {
            cookieJar_->setText(ToQt(*chosen));
        }
    });

    QGroupBox* tls = MakeGroup(this, "c1310", PreferenceTextOf("Pref.SecureConnections"));
    auto* tlsLayout = new QGridLayout(tls);
    acceptUnverified_ =
        MakeCheck(tls, "c1311", PreferenceTextOf("Pref.AcceptUnverifiedCertificates"));
    SetTip(acceptUnverified_, "Pref.AcceptUnverifiedCertificates");
    QLabel* caLabel = MakeLabel(tls, "c1312", PreferenceTextOf("Pref.CaFile"));
    caFile_ = MakeField(tls, "c1313", PreferenceTextOf("Pref.CaFile"));
    SetTip(caFile_, "Pref.CaFile");
    caLabel->setBuddy(caFile_);
    QPushButton* browse = MakeButton(tls, "c1314", QStringLiteral(">>"));
    browse->setAccessibleName(PreferenceTextOf("Pref.CaFile"));
    browse->setMaximumWidth(browse->fontMetrics().horizontalAdvance(QStringLiteral(">>")) + 24);
    httpsToHttp_ = MakeCheck(tls, "c1315", PreferenceTextOf("Pref.AllowHttpsToHttpRedirect"));
    SetTip(httpsToHttp_, "Pref.AllowHttpsToHttpRedirect");
    tlsLayout->addWidget(acceptUnverified_, 0, 0, 1, 3);
    tlsLayout->addWidget(caLabel, 1, 0);
    tlsLayout->addWidget(caFile_, 1, 1);
    tlsLayout->addWidget(browse, 1, 2);
    tlsLayout->addWidget(httpsToHttp_, 2, 0, 1, 3);
    Fill(acceptUnverified_, CurrentPreferences.AcceptUnverifiedCertificates);
    Fill(caFile_, CurrentPreferences.CaFile, kPathChars);
    Fill(httpsToHttp_, CurrentPreferences.AllowHttpsToHttpRedirect);
    // The two check boxes of this group take effect in the preferences at once; the CA file waits
    // for WriteBack.
    connect(acceptUnverified_, &QCheckBox::toggled, this,
            [](bool on) { CurrentPreferences.AcceptUnverifiedCertificates = on; });
    connect(httpsToHttp_, &QCheckBox::toggled, this,
            [](bool on) { CurrentPreferences.AllowHttpsToHttpRedirect = on; });
    connect(browse, &QPushButton::clicked, this, [this] {
        FileDialogRequest request;
        request.title = PreferenceTextOf("Pref.CaFile").toStdString();
        request.initialPath = ReadText(caFile_, kPathChars);
        // Uses the open dialog, where the cookie jar uses the save dialog; an empty result changes
        // nothing.
        if (auto chosen = CurrentDialogs().OpenFile(request)) {
            caFile_->setText(ToQt(*chosen));
        }
    });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(why);
    layout->addWidget(doNotTest_);
    // Between four and seven lines high: 76 to 124 pixels at a line spacing of 16.
    disconnection->setMinimumHeight(disconnection->fontMetrics().lineSpacing() * 4 + 12);
    disconnection->setMaximumHeight(disconnection->fontMetrics().lineSpacing() * 7 + 12);
    // The only item with a stretch factor, so it takes spare height first, up to its maximum.
    layout->addWidget(disconnection, 1);
    layout->addWidget(checkDisconnect_);
    layout->addWidget(modern);
    layout->addWidget(tls);

    Fill(doNotTest_, CurrentPreferences.DoNotTestConnection);
    Fill(checkDisconnect_, CurrentPreferences.CheckDisconnect);
    // The engine reads it at its next connection failure.
    connect(checkDisconnect_, &QCheckBox::toggled, this,
            [](bool on) { CurrentPreferences.CheckDisconnect = on; });
}

// Repeats the values the handlers have already stored, which changes nothing, and adds those
// without a handler: doNotTest_ and the two paths.
void ConnectionPage::WriteBack() {
    CurrentPreferences.DoNotTestConnection = doNotTest_->isChecked();
    CurrentPreferences.CheckDisconnect = checkDisconnect_->isChecked();
    // The constructor pushes exactly one box per table row, so the index stays within
    // kModernSwitches.
    for (size_t i = 0; i < modern_.size(); ++i)
        CurrentPreferences.*kModernSwitches[i].field = modern_[i]->isChecked();
    CurrentPreferences.AcceptUnverifiedCertificates = acceptUnverified_->isChecked();
    // An untouched field leaves the stored path alone, even one longer than the limit.
    ReadBack(cookieJar_, CurrentPreferences.CookieJarFile, kPathChars);
    ReadBack(caFile_, CurrentPreferences.CaFile, kPathChars);
    CurrentPreferences.AllowHttpsToHttpRedirect = httpsToHttp_->isChecked();
}

}  // namespace kvx::ui
