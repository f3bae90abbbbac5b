// The HTTP Request page's fields and presets, filled from the project and written back.
#include "ui/request_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/request_check.h"
#include "model/project.h"
#include "model/project_file.h"
#include "model/request_presets.h"
#include "ui/control_binding.h"

namespace kvx::ui {
namespace {

// What the fields hold (a project file keeps no more), and what is read back of them.
constexpr int kFieldChars = static_cast<int>(kHeaderValueBound) - 1;
constexpr int kCookieChars = static_cast<int>(kCookieBound) - 1;
constexpr size_t kReadBytes = 1023;

}  // namespace

std::vector<TooltipRow> RequestPage::Tooltips() {
    return {{"c1028", 35},  {"c1048", 36},  {"c1029", 37}, {"c1031", 38}, {"c1032", 39},
            {"c1034", 41},  {"c1035", 42},  {"c1036", 43}, {"c1037", 44}, {"c1038", 45},
            {"c1039", 46},  {"c1040", 47},  {"c1041", 48}, {"c1042", 49}, {"c1043", 50},
            {"c1049", 112}, {"c1050", 113}, {"c1044", 51}, {"c1045", 52}, {"c1046", 53},
            {"c1047", 54}};
}

RequestPage::RequestPage(QWidget* parent) : SettingsPage(parent) {
    setObjectName(QStringLiteral("requestPage"));

    QLabel* versionLabel = MakeLabel(this, "c1102", UiString(266));
    version_ = MakeList(this, "c1028", UiString(266));
    versionLabel->setBuddy(version_);
    QPushButton* check = MakeButton(this, "c1048", UiString(267));
    auto* top = new QHBoxLayout;
    top->addWidget(versionLabel);
    top->addWidget(version_);
    top->addStretch(1);
    top->addWidget(check);

    QGroupBox* fields = MakeGroup(this, "c1103", UiString(268));
    auto* grid = new QGridLayout(fields);
    int row = 0;
    auto addPair = [&](QWidget* left, QWidget* right) {
        grid->addWidget(left, row, 0);
        if (right) grid->addWidget(right, row, 1);
        ++row;
    };
    host_ = MakeCheck(fields, "c1029", UiString(269));
    addPair(host_, nullptr);
    connection_ = MakeCheck(fields, "c1031", UiString(270));
    connectionValue_ = MakeField(fields, "c1032", UiString(270));
    addPair(connection_, connectionValue_);
    // The field's own label is fixed: it names the header field.
    QLabel* refererLabel = MakeLabel(fields, "c1033", QStringLiteral("Referer:"));
    referer_ = MakeField(fields, "c1034", QStringLiteral("Referer:"));
    refererLabel->setBuddy(referer_);
    addPair(refererLabel, referer_);
    autoReferer_ = MakeCheck(fields, "c1035", UiString(272));
    grid->addWidget(autoReferer_, row++, 0, 1, 2);
    userAgent_ = MakeCheck(fields, "c1036", UiString(273));
    userAgentValue_ = MakeField(fields, "c1037", UiString(273));
    addPair(userAgent_, userAgentValue_);
    accept_ = MakeCheck(fields, "c1038", UiString(274));
    acceptValue_ = MakeField(fields, "c1039", UiString(274));
    addPair(accept_, acceptValue_);
    language_ = MakeCheck(fields, "c1040", UiString(275));
    languageValue_ = MakeField(fields, "c1041", UiString(275));
    addPair(language_, languageValue_);
    encoding_ = MakeCheck(fields, "c1042", UiString(276));
    encodingValue_ = MakeField(fields, "c1043", UiString(276));
    addPair(encoding_, encodingValue_);
    cookie_ = MakeCheck(fields, "c1049", UiString(111));
    cookieValue_ = MakeField(fields, "c1050", UiString(111));
    addPair(cookie_, cookieValue_);
    grid->setColumnStretch(1, 1);
    const std::pair<QLineEdit*, const char*> limited[] = {
        {connectionValue_, "Connection"}, {referer_, "Referer"},
        {userAgentValue_, "User-Agent"},  {acceptValue_, "Accept"},
        {languageValue_, "Accept-Language"}, {encodingValue_, "Accept-Encoding"}};
    for (const auto& [field, name] : limited) {
        LimitUtf8Bytes(field, kFieldChars, QString::fromLatin1(name));
    }
    LimitUtf8Bytes(cookieValue_, kCookieChars, QStringLiteral("Cookie"));

    QGroupBox* presets = MakeGroup(this, "c1104", UiString(277));
    auto* presetRow = new QHBoxLayout(presets);
    static constexpr const char* kPresetIds[] = {"c1044", "c1045", "c1046", "c1047"};
    for (int preset = 0; preset < 4; ++preset) {
        QPushButton* button = MakeButton(presets, kPresetIds[preset], UiString(278 + preset));
        connect(button, &QPushButton::clicked, this, [this, preset] { ApplyPreset(preset); });
        presetRow->addWidget(button);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(fields);
    layout->addWidget(presets);
    layout->addStretch(1);

    connect(version_, &QComboBox::currentIndexChanged, this, [] { SetModified(); });
    for (QCheckBox* box :
         {host_, connection_, autoReferer_, userAgent_, accept_, language_, encoding_, cookie_}) {
        // Written back at once and filled again, so its field follows the box.
        connect(box, &QCheckBox::toggled, this, [this] {
            SetModified();
            WriteBack();
            Fill();
        });
    }
    for (QLineEdit* field : {connectionValue_, referer_, userAgentValue_, acceptValue_,
                             languageValue_, encodingValue_, cookieValue_}) {
        connect(field, &QLineEdit::textChanged, this, [] { SetModified(); });
    }
    connect(check, &QPushButton::clicked, this, [this] {
        WriteBack();
        CheckRequestConfiguration();
    });

    Fill();
}

void RequestPage::ApplyPreset(int preset) {
    // A preset empties the Referer; the text the user typed stays.
    const std::string referer = ReadText(referer_, kReadBytes);
    ApplyRequestPreset(preset);
    CurrentProject.Referer = referer;
    SetModified();
    Fill();
}

void RequestPage::Fill() {
    const Project& p = CurrentProject;
    ui::Fill(version_, {QStringLiteral("HTTP/1.0"), QStringLiteral("HTTP/1.1")}, p.HttpVersion);
    ui::Fill(host_, p.SendHost);
    ui::Fill(connection_, p.SendConnection);
    ui::Fill(autoReferer_, p.AutoReferer);
    ui::Fill(userAgent_, p.SendUserAgent);
    ui::Fill(accept_, p.SendAccept);
    ui::Fill(language_, p.SendAcceptLanguage);
    ui::Fill(encoding_, p.SendAcceptEncoding);
    ui::Fill(cookie_, p.SendCookie);

    ui::Fill(connectionValue_, p.ConnectionValue, kFieldChars);
    ui::Fill(referer_, p.Referer, kFieldChars);
    ui::Fill(userAgentValue_, p.UserAgent, kFieldChars);
    ui::Fill(acceptValue_, p.Accept, kFieldChars);
    ui::Fill(languageValue_, p.AcceptLanguage, kFieldChars);
    ui::Fill(encodingValue_, p.AcceptEncoding, kFieldChars);
    ui::Fill(cookieValue_, p.Cookie, kCookieChars);

    connectionValue_->setEnabled(p.SendConnection);
    userAgentValue_->setEnabled(p.SendUserAgent);
    acceptValue_->setEnabled(p.SendAccept);
    languageValue_->setEnabled(p.SendAcceptLanguage);
    encodingValue_->setEnabled(p.SendAcceptEncoding);
    cookieValue_->setEnabled(p.SendCookie);
}

void RequestPage::WriteBack() {
    Project& p = CurrentProject;
    const int version = version_->currentIndex();
    p.HttpVersion = version >= 0 ? version : 1;
    p.SendHost = host_->isChecked();
    p.SendConnection = connection_->isChecked();
    p.AutoReferer = autoReferer_->isChecked();
    p.SendUserAgent = userAgent_->isChecked();
    p.SendAccept = accept_->isChecked();
    p.SendAcceptLanguage = language_->isChecked();
    p.SendAcceptEncoding = encoding_->isChecked();
    p.SendCookie = cookie_->isChecked();
    ReadBack(connectionValue_, p.ConnectionValue, kReadBytes);
    ReadBack(referer_, p.Referer, kReadBytes);
    ReadBack(userAgentValue_, p.UserAgent, kReadBytes);
    ReadBack(acceptValue_, p.Accept, kReadBytes);
    ReadBack(languageValue_, p.AcceptLanguage, kReadBytes);
    ReadBack(encodingValue_, p.AcceptEncoding, kReadBytes);
    ReadBack(cookieValue_, p.Cookie, kReadBytes);
    p.SendReferer = !p.Referer.empty();
}

}  // namespace kvx::ui
