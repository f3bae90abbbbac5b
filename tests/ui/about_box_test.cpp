/*
 * Builds the About box from hand-made sets of links, shows it, and checks it through its child
 * widgets, found by object name, and through what a click hands on. Web and mail addresses are
 * caught by an object registered as Qt's handler for three URL schemes, and the manual by a
 * replaceable help opener, so no browser or mail program has to start. These hooks and
 * CurrentPreferences are process-wide, so a test that changes one puts it back at its end.
 * Visibility is read after show(), because children of a window not yet shown count as invisible.
 */
#include "ui/about_box.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QImage>
#include <QKeyEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <vector>

#include <QPlainTextEdit>

#include "platform/help.h"
#include "platform/settings_store.h"
#include "support/temp_dir.h"

namespace kvx::ui {

// Catches what the About box asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Qt calls the handler by its name, so Catch has to stay a slot taking one QUrl, and the class
    // needs Q_OBJECT.
    UrlCatcher() {
        for (const char* scheme : {"mailto", "http", "https"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Catch");
    }
    // Qt's handler table outlives this object, so a scheme added to the constructor's list belongs
    // in this one too.
    ~UrlCatcher() override {
        for (const char* scheme : {"mailto", "http", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    // Kept in the order of the clicks; tests compare the whole list, so a repeated or extra
    // opening fails as well.
    std::vector<std::string> opened;

public slots:
    // FullyEncoded keeps the blanks of a mail subject as "%20", the form the expected strings are
    // written in.
    void Catch(const QUrl& url) { opened.push_back(url.toString(QUrl::FullyEncoded).toStdString()); }
};

namespace {

using test::TempDir;
using test::WriteFileBytes;

// The values are matched to the members of AboutLinks by position, so their order counts; the last
// one stays empty.
AboutLinks AllLinks() {
    return {QStringLiteral("author@example.org"), QStringLiteral("other@example.org"),
            QStringLiteral("http://site.example.org/"), QStringLiteral("http://mirror.example.org/"),
            QStringLiteral("A. Nobody"), QString()};
}

// Gives null when there is no child of that name or it is not a push button.
QPushButton* ButtonOf(AboutBox& box, const char* id) {
    return box.findChild<QPushButton*>(QString::fromLatin1(id));
}

TEST(AboutBoxTest, ButtonsOpenTheirLinksAndAlwaysHaveTooltips) {
    CurrentPreferences.UseTooltips = false;  // the About box shows its hints anyway
    // Declared before the box, so it is still registered for every click and goes away after the
    // box does.
    UrlCatcher catcher;
    AboutBox box(nullptr, AllLinks());
    box.show();
    EXPECT_TRUE(box.windowFlags() & Qt::FramelessWindowHint);
    // The click order is the order of the expected list below: both mail addresses, then both
    // sites.
    for (const char* id : {"c1118", "c1122", "c1120", "c1121"}) {
        QPushButton* button = ButtonOf(box, id);
        ASSERT_NE(button, nullptr) << id;
        EXPECT_TRUE(button->isVisible()) << id;
        EXPECT_FALSE(button->toolTip().isEmpty()) << id;
        button->click();
    }
    EXPECT_EQ(ButtonOf(box, "c1")->toolTip(), QStringLiteral("Close this window"));
    const std::vector<std::string> expected = {
        "mailto:author@example.org?subject=Korvexambler%201.9.2%20(eng)",
        "mailto:other@example.org?subject=Korvexambler%201.9.2%20(eng)",
        "http://site.example.org/", "http://mirror.example.org/"};
    EXPECT_EQ(catcher.opened, expected);
    CurrentPreferences = UserPreferences{};
}

// Two of the four addresses are emptied, one mail and one site, and the other two buttons must
// stay, so each button follows its own address.
TEST(AboutBoxTest, LinksWithoutAnAddressAreHidden) {
    AboutLinks links = AllLinks();
    links.alternativeEmail.clear();
    links.mirrorSite.clear();
    AboutBox box(nullptr, links);
    box.show();
    EXPECT_TRUE(ButtonOf(box, "c1118")->isVisible());
    EXPECT_FALSE(ButtonOf(box, "c1122")->isVisible());
    EXPECT_TRUE(ButtonOf(box, "c1120")->isVisible());
    EXPECT_FALSE(ButtonOf(box, "c1121")->isVisible());
}

// No text points at a button that is not there; a build that names no site offers the manual
// on the site button instead.
TEST(AboutBoxTest, TextsFollowTheButtonsThereAndTheSiteButtonOpensTheManual) {
    // mail, site and manual say which links are given; the fields after them are what must then be
    // seen. A null siteLabel means the button is hidden and its text is not checked.
    struct Case {
        const char* name;
        bool mail, site, manual;
        bool mailInfo, siteButton;
        const char* siteLabel;
    } cases[] = {
        {"everything", true, true, true, true, true, "The Korvexambler Site"},
        {"nothing configured, a manual", false, false, true, false, true, "The Korvexambler Manual"},
        {"nothing at all", false, false, false, false, false, nullptr},
        {"mail only", true, false, false, true, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AboutLinks links;
        if (c.mail) links.authorEmail = QStringLiteral("author@example.org");
        if (c.site) links.site = QStringLiteral("http://site.example.org/");
        if (c.manual) links.manual = QStringLiteral("/usr/share/korvexambler/help/en/index.html");
        AboutBox box(nullptr, links);
        box.show();
        auto* mailInfo = box.findChild<QPlainTextEdit*>(QStringLiteral("c1117"));
        auto* siteInfo = box.findChild<QPlainTextEdit*>(QStringLiteral("c1119"));
        EXPECT_EQ(mailInfo->isVisible(), c.mailInfo);
        // A site or a manual is enough to show this button. In the "everything" row both are given
        // and the site's label wins.
        EXPECT_EQ(ButtonOf(box, "c1120")->isVisible(), c.siteButton);
        EXPECT_EQ(siteInfo->isVisible(), c.siteButton);
        // The mail text speaks of "the button at the bottom" only when that is the site's.
        EXPECT_EQ(mailInfo->toPlainText().contains(QStringLiteral("the button at the bottom")),
                  c.site);
        if (c.siteLabel) {
            // The label carries an access key ("The &Korvexambler Site").
            EXPECT_EQ(ButtonOf(box, "c1120")->text().remove(QLatin1Char('&')).toStdString(),
                      c.siteLabel);
        }
        // Of the rows above only the one with a manual and no site gets here.
        if (c.siteButton && !c.site) {
            EXPECT_TRUE(siteInfo->toPlainText().contains(QStringLiteral("manual")));
        }
    }

    // The second half clicks the button: with no site given, the manual's path must reach the help
    // opener unchanged and once.
    std::vector<std::string> opened;
    SetHelpOpenerForTesting([&](const std::string& path) {
        opened.push_back(path);
        return true;
    });
    TempDir dir;
    const std::string manual = dir.File("index.html");
    WriteFileBytes(manual, "<html></html>");
    AboutLinks links;
    links.manual = QString::fromStdString(manual);
    AboutBox box(nullptr, links);
    box.show();
    ButtonOf(box, "c1120")->click();
    EXPECT_EQ(opened, std::vector<std::string>{manual});
    // The opener holds a reference to the local list, so it has to go before the test returns.
    SetHelpOpenerForTesting(nullptr);
}

TEST(AboutBoxTest, CloseAndEscapeEndIt) {
    {
        AboutBox box(nullptr, AllLinks());
        box.show();
        ButtonOf(box, "c1")->click();
        EXPECT_FALSE(box.isVisible());
    }
    AboutBox box(nullptr, AllLinks());
    box.show();
    // Sent straight to the box, so the result doesn't depend on which window has the keyboard
    // focus.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&box, &escape);
    EXPECT_FALSE(box.isVisible());
}

TEST(AboutBoxTest, VersionBoxIsFramedThriceBelowTheSiteButton) {
    AboutBox box(nullptr, AllLinks());
    box.show();
    // Date and time come from the same functions the box uses, so the comparison holds for a build
    // of any day; their form is checked on its own below.
    EXPECT_EQ(box.VersionText(), QStringLiteral("Korvexambler 1.9.2 build ") + BuildDateText() +
                                     QStringLiteral(", ") + BuildTimeText() +
                                     QStringLiteral("\nRevision: 158\nConcept, programming and "
                                                    "design: A. Nobody"));
    // A day below ten is padded with a blank, as in "Jan  5 2024", hence the blank in the first
    // digit's set.
    EXPECT_TRUE(BuildDateText().contains(QRegularExpression(QStringLiteral("^[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}$"))));
    EXPECT_TRUE(BuildTimeText().contains(QRegularExpression(QStringLiteral("^[0-2][0-9]:[0-5][0-9]:[0-5][0-9]$"))));

    const QRect text = box.VersionTextRect();
    // QRect::bottom() is the last row inside the button. With a button ending at row 119 the text
    // starts at row 139, which leaves 19 rows between them.
    EXPECT_EQ(text.top(), ButtonOf(box, "c1120")->geometry().bottom() + 20);
    const QImage shot = box.grab().toImage();
    const int y = text.center().y();
    // The samples step inwards to the text. With its left edge at 50, x = 39 is dark green, 41
    // light green and 43 white, so each ring is met once; the right and bottom sides are sampled
    // on the outer ring only.
    EXPECT_EQ(QColor(shot.pixel(text.left() - 11, y)), QColor(0, 128, 0));
    EXPECT_EQ(QColor(shot.pixel(text.left() - 9, y)), QColor(127, 255, 127));
    EXPECT_EQ(QColor(shot.pixel(text.left() - 7, y)), QColor(Qt::white));
    EXPECT_EQ(QColor(shot.pixel(text.right() + 11, y)), QColor(0, 128, 0));
    EXPECT_EQ(QColor(shot.pixel(text.center().x(), text.bottom() + 11)), QColor(0, 128, 0));
}

}  // namespace
}  // namespace kvx::ui

#include "about_box_test.moc"
