// The Reply page's controls and their dependents, filled from the project and written back.
#include "ui/reply_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "model/project.h"
#include "texts/ui_format.h"
#include "ui/control_binding.h"

namespace kvx::ui {

std::vector<TooltipRow> ReplyPage::Tooltips() {
    return {{"c1084", 108}, {"c1085", 109}, {"c1114", 314}, {"c1115", 315}, {"c1086", 347},
            {"c1119", 348}, {"c1121", 354}, {"c1122", 355}, {"c1111", 104}, {"c1124", 362},
            {"c1125", 363}, {"c1128", 364}, {"c1129", 365}};
}

ReplyPage::ReplyPage(QWidget* parent) : SettingsPage(parent) {
    setObjectName(QStringLiteral("replyPage"));

    QGroupBox* parsing = MakeGroup(this, "c1101", UiString(263));
    auto* parsingLayout = new QVBoxLayout(parsing);
    contentLength_ = MakeCheck(parsing, "c1084", UiString(264));
    lastModified_ = MakeCheck(parsing, "c1085", UiString(265));
    excludeShort_ = MakeCheck(parsing, "c1086", UiString(349));
    minBytes_ = MakeField(parsing, "c1119", UiString(349));
    minBytesUnit_ = MakeLabel(parsing, "c1120", UiString(350));
    auto* shortRow = new QHBoxLayout;
    shortRow->addWidget(excludeShort_);
    shortRow->addWidget(minBytes_);
    shortRow->addWidget(minBytesUnit_);
    shortRow->addStretch(1);
    contentType_ = MakeCheck(parsing, "c1124", UiString(358));
    appendExtension_ = MakeCheck(parsing, "c1125", UiString(359));
    conversion_ = MakeGroup(parsing, "c1130", UiString(357));
    auto* conversionLayout = new QVBoxLayout(conversion_);
    htmlToPicture_ = MakeCheck(conversion_, "c1128", UiString(360));
    pictureToHtml_ = MakeCheck(conversion_, "c1129", UiString(361));
    conversionLayout->addWidget(htmlToPicture_);
    conversionLayout->addWidget(pictureToHtml_);
    parsingLayout->addWidget(contentLength_);
    parsingLayout->addWidget(lastModified_);
    parsingLayout->addLayout(shortRow);
    parsingLayout->addWidget(contentType_);
    parsingLayout->addWidget(appendExtension_);
    parsingLayout->addWidget(conversion_);

    QLabel* kindLabel = MakeLabel(this, "c1165", UiString(397));
    siteKind_ = MakeList(this, "c1111", UiString(397));
    kindLabel->setBuddy(siteKind_);
    auto* kindRow = new QHBoxLayout;
    kindRow->addWidget(kindLabel);
    kindRow->addWidget(siteKind_, 1);

    QGroupBox* noRetry = MakeGroup(this, "c1116", UiString(313));
    auto* noRetryLayout = new QVBoxLayout(noRetry);
    noRetry404_ = MakeCheck(noRetry, "c1114", QStringLiteral("404 Not found"));
    noRetry403_ = MakeCheck(noRetry, "c1115", QStringLiteral("403 Forbidden"));
    noRetryLayout->addWidget(noRetry404_);
    noRetryLayout->addWidget(noRetry403_);

    QGroupBox* redirects = MakeGroup(this, "c1123", UiString(353));
    auto* redirectLayout = new QVBoxLayout(redirects);
    redirect301_ = MakeCheck(redirects, "c1121", QStringLiteral("301 Moved permanently"));
    redirect302_ = MakeCheck(redirects, "c1122", QStringLiteral("302 Redirection"));
    redirectLayout->addWidget(redirect301_);
    redirectLayout->addWidget(redirect302_);

    auto* replies = new QHBoxLayout;
    replies->addWidget(noRetry);
    replies->addWidget(redirects);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(parsing);
    layout->addLayout(kindRow);
    layout->addLayout(replies);
    layout->addStretch(1);

    // These two store their flag at once, since other controls follow them.
    connect(contentLength_, &QCheckBox::toggled, this, [this](bool on) {
        SetModified();
        CurrentProject.ParseContentLength = on;
        EnableDependents();
    });
    connect(contentType_, &QCheckBox::toggled, this, [this](bool on) {
        SetModified();
        CurrentProject.ParseContentType = on;
        EnableDependents();
    });
    for (QCheckBox* box : {lastModified_, excludeShort_, appendExtension_, htmlToPicture_,
                           pictureToHtml_, noRetry404_, noRetry403_, redirect301_, redirect302_}) {
        connect(box, &QCheckBox::toggled, this, [] { SetModified(); });
    }
    connect(siteKind_, &QComboBox::currentIndexChanged, this, [] { SetModified(); });
    connect(minBytes_, &QLineEdit::textChanged, this, [] { SetModified(); });

    Fill();
}

void ReplyPage::Fill() {
    const Project& p = CurrentProject;
    ui::Fill(contentLength_, p.ParseContentLength);
    ui::Fill(lastModified_, p.ParseLastModified);
    ui::Fill(excludeShort_, p.ExcludeShortPictures);
    ui::Fill(minBytes_, FormatText("%d", {p.MinPictureBytes}), 32767);
    ui::Fill(contentType_, p.ParseContentType);
    ui::Fill(appendExtension_, p.AutoAppendExtension);
    ui::Fill(htmlToPicture_, p.AllowHtmlToPicture);
    ui::Fill(pictureToHtml_, p.AllowPictureToHtml);
    ui::Fill(siteKind_, {UiString(303), UiString(304)}, p.SiteUrlIsPicture ? 1 : 0);
    ui::Fill(noRetry404_, p.NoRetryOn404);
    ui::Fill(noRetry403_, p.NoRetryOn403);
    ui::Fill(redirect301_, p.FollowRedirect301);
    ui::Fill(redirect302_, p.FollowRedirect302);
    EnableDependents();
}

void ReplyPage::EnableDependents() {
    const bool length = CurrentProject.ParseContentLength;
    excludeShort_->setEnabled(length);
    minBytes_->setEnabled(length);
    minBytesUnit_->setEnabled(length);
    const bool type = CurrentProject.ParseContentType;
    appendExtension_->setEnabled(type);
    conversion_->setEnabled(type);
    htmlToPicture_->setEnabled(type);
    pictureToHtml_->setEnabled(type);
}

void ReplyPage::WriteBack() {
    Project& p = CurrentProject;
    p.ParseContentLength = contentLength_->isChecked();
    p.ParseLastModified = lastModified_->isChecked();
    p.ExcludeShortPictures = excludeShort_->isChecked();
    p.MinPictureBytes = LeadingSigned(minBytes_->text());
    p.ParseContentType = contentType_->isChecked();
    p.AutoAppendExtension = appendExtension_->isChecked();
    p.AllowHtmlToPicture = htmlToPicture_->isChecked();
    p.AllowPictureToHtml = pictureToHtml_->isChecked();
    // No selection counts as "not the first entry".
    p.SiteUrlIsPicture = siteKind_->currentIndex() != 0;
    p.NoRetryOn404 = noRetry404_->isChecked();
    p.NoRetryOn403 = noRetry403_->isChecked();
    p.FollowRedirect301 = redirect301_->isChecked();
    p.FollowRedirect302 = redirect302_->isChecked();
}

}  // namespace kvx::ui
