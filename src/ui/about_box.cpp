// The About box's fields, links and buttons, and the version text drawn over its picture.
#include "ui/about_box.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <climits>

#include "platform/help.h"
#include "texts/numbered_format.h"
#include "texts/language_files.h"
#include "texts/ui_strings.h"
#include "ui/mnemonics.h"
#include "ui/preference_texts.h"

namespace kvx::ui {
namespace {

constexpr const char* kProgramTitle = "Korvexambler 1.9.2";
constexpr const char* kVersion = "1.9.2";
constexpr const char* kRevision = "158";
constexpr int kVersionBoxGap = 20;  // from the site button down to the text
constexpr int kFrameWidth = 12;     // the outermost of the three rectangles

QString Text(int slot) {
    // The table's texts use CR LF between lines; Qt breaks at LF alone.
    return QString::fromStdString(UiText(slot)).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QString KeyText(std::string_view key) {
    return PreferenceTextOf(key).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QPlainTextEdit* InfoField(QWidget* parent, const char* id, const QString& text, int lines) {
    auto* field = new QPlainTextEdit(text, parent);
    field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field->setFixedHeight(field->fontMetrics().lineSpacing() * lines + 12);
    field->setObjectName(QString::fromLatin1(id));
    field->setAccessibleName(Text(324));
    field->setReadOnly(true);
    field->setToolTip(Text(324));
    return field;
}

QPushButton* Button(QWidget* parent, const char* id, const QString& text, const QString& tip) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(id));
    button->setAccessibleName(button->text());
    button->setToolTip(tip);  // the About box always has its tooltips
    button->setAutoDefault(false);
    return button;
}

}  // namespace

AboutLinks BuiltInAboutLinks() {
    const QString manual = QString::fromStdString(CurrentLanguage().helpFile);
    return {QStringLiteral(KVX_ABOUT_AUTHOR_EMAIL),
            QStringLiteral(KVX_ABOUT_ALTERNATIVE_EMAIL),
            QStringLiteral(KVX_ABOUT_SITE),
            QStringLiteral(KVX_ABOUT_MIRROR_SITE),
            QStringLiteral(KVX_ABOUT_AUTHOR_NAME),
            QFileInfo(manual).isFile() ? manual : QString()};
}

QString BuildDateText() { return QStringLiteral(KVX_ABOUT_BUILD_DATE); }
QString BuildTimeText() { return QStringLiteral(KVX_ABOUT_BUILD_TIME); }

AboutBox::AboutBox(QWidget* parent, AboutLinks links)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), links_(std::move(links)) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QString::fromLatin1(kProgramTitle));
    setAccessibleName(windowTitle());

    // Without a site the site button opens the manual, and the texts say what is there: 318
    // points at the site button, 320 invites to the site.
    const bool hasSite = !links_.site.isEmpty();
    const bool opensManual = !hasSite && !links_.manual.isEmpty();
    const bool hasMail = !links_.authorEmail.isEmpty() || !links_.alternativeEmail.isEmpty();

    auto* layout = new QVBoxLayout(this);
    auto* mailInfo =
        InfoField(this, "c1117", hasSite ? Text(318) : KeyText("About.MailInfo"), 10);
    layout->addWidget(mailInfo);
    auto* mailRow = new QHBoxLayout;
    auto* mail = Button(this, "c1118", Text(319), Text(325));
    auto* alternative = Button(this, "c1122", Text(88), Text(89));
    mailRow->addWidget(mail);
    mailRow->addWidget(alternative);
    layout->addLayout(mailRow);
    auto* siteInfo =
        InfoField(this, "c1119", opensManual ? KeyText("About.ManualInfo") : Text(320), 4);
    layout->addWidget(siteInfo);
    auto* siteRow = new QHBoxLayout;
    siteButton_ = opensManual
                      ? Button(this, "c1120", KeyText("About.Manual"), KeyText("About.Manual.Tip"))
                      : Button(this, "c1120", Text(321), Text(326));
    auto* mirror = Button(this, "c1121", Text(83), Text(84));
    siteRow->addWidget(siteButton_);
    siteRow->addWidget(mirror);
    layout->addLayout(siteRow);

    // Room for the version box, which paintEvent draws below the site button.
    versionArea_ = new QWidget(this);
    const QFontMetrics metrics(font());
    const QRect measured = metrics.boundingRect(QRect(0, 0, 480, INT_MAX), Qt::TextWordWrap,
                                                VersionText());
    versionArea_->setMinimumSize(480, kVersionBoxGap + measured.height() + kFrameWidth + 8);
    layout->addWidget(versionArea_);

    auto* close = Button(this, "c1", Text(239), Text(90));
    close->setDefault(true);
    layout->addWidget(close, 0, Qt::AlignHCenter);

    connect(mail, &QPushButton::clicked, this, [this] { Open(322, links_.authorEmail); });
    connect(alternative, &QPushButton::clicked, this,
            [this] { Open(91, links_.alternativeEmail); });
    connect(siteButton_, &QPushButton::clicked, this, [this, opensManual] {
        if (opensManual) {
            OpenManual();
        } else {
            Open(323, links_.site);
        }
    });
    connect(mirror, &QPushButton::clicked, this, [this] { Open(85, links_.mirrorSite); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    // A link that would lead nowhere is not offered.
    mail->setVisible(!links_.authorEmail.isEmpty());
    alternative->setVisible(!links_.alternativeEmail.isEmpty());
    mailInfo->setVisible(hasMail);
    siteButton_->setVisible(hasSite || opensManual);
    siteInfo->setVisible(hasSite || opensManual);
    mirror->setVisible(!links_.mirrorSite.isEmpty());
    AssignMnemonics(this);
    resize(sizeHint().expandedTo(QSize(540, 0)));
}

void AboutBox::Open(int patternSlot, const QString& address) {
    if (address.isEmpty()) return;
    NumberedFormat format(UiText(patternSlot));
    format.Arg(address.toStdString());
    // The mail patterns take the version as a second argument; the site patterns get the address
    // alone.
    if (patternSlot == 322 || patternSlot == 91) format.Arg(kVersion);
    // Whether the desktop could open it is not reported.
    QDesktopServices::openUrl(QUrl(QString::fromStdString(format.Text())));
}

void AboutBox::OpenManual() {
    // Like a link: whether the desktop could open it is not reported.
    ShowHelp(this, links_.manual.toStdString(), 0, {});
}

QString AboutBox::VersionText() const {
    NumberedFormat format(UiText(385));
    // The order of the arguments is a contract with the text in slot 385 and its translations:
    // title, build date, build time, author, revision.
    format.Arg(kProgramTitle)
        .Arg(BuildDateText().toStdString())
        .Arg(BuildTimeText().toStdString())
        .Arg(links_.authorName.toStdString())
        .Arg(kRevision);
    return QString::fromStdString(format.Text()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QRect AboutBox::VersionTextRect() const {
    const QFontMetrics metrics(font());
    QRect text = metrics.boundingRect(QRect(0, 0, width(), INT_MAX),
                                      Qt::TextWordWrap | Qt::AlignHCenter, VersionText());
    // Moving the text to the left edge first makes right() its width minus one, so the shift
    // centres it, less a small offset to the left. With a dialog 540 wide and a text 300 wide it
    // is (539 - 299 - 5) / 2 = 117.
    text.moveLeft(0);
    text.translate((width() - 1 - text.right() - 5) / 2, 0);
    // Below the site button; where that is hidden, the place it would have.
    const int anchor = siteButton_->isVisible() ? siteButton_->geometry().bottom()
                                                : versionArea_->geometry().top();
    text.moveTop(anchor + kVersionBoxGap);
    return text;
}

void AboutBox::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    const QRect text = VersionTextRect();
    QPainter painter(this);
    // Without a window frame, a line keeps the box apart from what lies behind it.
    painter.setPen(palette().color(QPalette::Dark));
    // A one-pixel outline reaches one pixel past the rectangle's width and height; without the -1
    // its right and bottom edges would fall outside the dialog.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    // The rectangles are filled from the largest to the smallest, each covering the middle of the
    // one before. That leaves a dark and a light green ring, 2 pixels each, and a white margin of
    // 8 pixels around the text.
    painter.fillRect(text.adjusted(-12, -12, 12, 12), QColor(0, 128, 0));
    painter.fillRect(text.adjusted(-10, -10, 10, 10), QColor(127, 255, 127));
    painter.fillRect(text.adjusted(-8, -8, 8, 8), Qt::white);
    painter.setPen(Qt::black);
    // Flags, font and text must match the measurement in VersionTextRect, or the lines could wrap
    // differently and run out of the white area.
    painter.drawText(text, Qt::TextWordWrap | Qt::AlignHCenter, VersionText());
}

void ShowAboutBox(QWidget* parent) {
    // The box lives on the stack because exec blocks until it is closed; its links are the
    // built-in ones by default.
    AboutBox box(parent);
    box.exec();
}

}  // namespace kvx::ui
