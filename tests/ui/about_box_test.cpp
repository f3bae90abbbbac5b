/*
 * Drives the About box through its real buttons, the Escape key and a rendered picture of itself.
 * A click leads to QDesktopServices, where UrlCatcher takes the URL so that no browser or mail
 * program starts. The catcher must therefore exist before the first click. Addresses are passed in
 * as AboutLinks, and an empty one hides its button.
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

#include "project/settings_store.h"

namespace kvx::ui {

// Catches what the About box asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Qt calls the handler by slot name, so "Catch" must match the slot below and the class needs
    // Q_OBJECT.
    UrlCatcher() {
        for (const char* scheme : {"mailto", "http", "https"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Catch");
    }
    // Without this, QDesktopServices would keep pointing at a destroyed object.
    ~UrlCatcher() override {
        for (const char* scheme : {"mailto", "http", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    std::vector<std::string> opened;

public slots:
    // FullyEncoded keeps blanks as %20, the form in which the mail subject is compared.
    void Catch(const QUrl& url) { opened.push_back(url.toString(QUrl::FullyEncoded).toStdString()); }
};

namespace {

// Filled by position, so the order must follow the fields of AboutLinks.
AboutLinks AllLinks() {
    return {QStringLiteral("author@example.org"), QStringLiteral("other@example.org"),
            QStringLiteral("http://site.example.org/"), QStringLiteral("http://mirror.example.org/"),
            QStringLiteral("A. Nobody")};
}

// Looks a button up by its object name; the result is null if there is none.
QPushButton* ButtonOf(AboutBox& box, const char* id) {
    return box.findChild<QPushButton*>(QString::fromLatin1(id));
}

TEST(AboutBoxTest, ButtonsOpenTheirLinksAndAlwaysHaveTooltips) {
    CurrentPreferences.UseTooltips = false;  // the About box shows its hints anyway
    UrlCatcher catcher;
    AboutBox box(nullptr, AllLinks());
    box.show();
    EXPECT_TRUE(box.windowFlags() & Qt::FramelessWindowHint);
    // The order of the clicks is the order of the expected URLs: the two mail addresses, then the
    // site and its mirror.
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

TEST(AboutBoxTest, LinksWithoutAnAddressAreHidden) {
    // Clearing the second and fourth link must hide exactly their own buttons, c1122 and c1121.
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

TEST(AboutBoxTest, CloseAndEscapeEndIt) {
    {
        AboutBox box(nullptr, AllLinks());
        box.show();
        ButtonOf(box, "c1")->click();
        EXPECT_FALSE(box.isVisible());
    }
    AboutBox box(nullptr, AllLinks());
    box.show();
    // Sent straight to the box, so the test does not depend on keyboard focus.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&box, &escape);
    EXPECT_FALSE(box.isVisible());
}

TEST(AboutBoxTest, VersionBoxIsFramedThriceBelowTheSiteButton) {
    AboutBox box(nullptr, AllLinks());
    box.show();
    EXPECT_EQ(box.VersionText(), QStringLiteral("Korvexambler 1.9.2 build ") + BuildDateText() +
                                     QStringLiteral(", ") + BuildTimeText() +
                                     QStringLiteral("\nRevision: 158\nConcept, programming and "
                                                    "design: A. Nobody"));
    // The day may start with a blank, as in `Jan  5`, hence the blank in the first character
    // class.
    EXPECT_TRUE(BuildDateText().contains(QRegularExpression(QStringLiteral("^[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}$"))));
    EXPECT_TRUE(BuildTimeText().contains(QRegularExpression(QStringLiteral("^[0-2][0-9]:[0-5][0-9]:[0-5][0-9]$"))));

    const QRect text = box.VersionTextRect();
    // QRect::bottom() is the last row inside the button, so 19 free rows lie between the button
    // and the text.
    EXPECT_EQ(text.top(), ButtonOf(box, "c1120")->geometry().bottom() + 20);
    const QImage shot = box.grab().toImage();
    // Samples the frames at half height, going outwards from the text: white at 7 pixels, light
    // green at 9, dark green at 11. The right and bottom sides are checked for the outer frame
    // only. Widget coordinates serve as image pixels, which holds at a device pixel ratio of 1.
    const int y = text.center().y();
    EXPECT_EQ(QColor(shot.pixel(text.left() - 11, y)), QColor(0, 128, 0));
    EXPECT_EQ(QColor(shot.pixel(text.left() - 9, y)), QColor(127, 255, 127));
    EXPECT_EQ(QColor(shot.pixel(text.left() - 7, y)), QColor(Qt::white));
    EXPECT_EQ(QColor(shot.pixel(text.right() + 11, y)), QColor(0, 128, 0));
    EXPECT_EQ(QColor(shot.pixel(text.center().x(), text.bottom() + 11)), QColor(0, 128, 0));
}

}  // namespace
}  // namespace kvx::ui

#include "about_box_test.moc"
