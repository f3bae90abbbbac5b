#pragma once
// The About box: a frameless pop-up with the author's addresses, the program's sites and the
// version box. The addresses are build settings; a link without an address is hidden, and so is
// a text about a button that is not there. Without a site the site button opens the manual.

#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QPushButton;

namespace kvx::ui {

struct AboutLinks {
    QString authorEmail;
    QString alternativeEmail;
    QString site;
    QString mirrorSite;
    QString authorName;
    QString manual;  // path of the user manual; the site button opens it when site is empty
};

// The addresses and the author's name this build was configured with, and the manual of the
// current language when it is there.
AboutLinks BuiltInAboutLinks();

// "May  8 2011" and "02:52:29": when this build was made.
QString BuildDateText();
QString BuildTimeText();

class AboutBox : public QDialog {
    Q_OBJECT
public:
    explicit AboutBox(QWidget* parent = nullptr, AboutLinks links = BuiltInAboutLinks());

    // The text of the version box, and where it is painted (the framed rectangles lie 8, 10
    // and 12 pixels outside it).
    QString VersionText() const;
    QRect VersionTextRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Open(int patternSlot, const QString& address);
    void OpenManual();

    AboutLinks links_;
    QPushButton* siteButton_ = nullptr;
    QWidget* versionArea_ = nullptr;
};

void ShowAboutBox(QWidget* parent);

}  // namespace kvx::ui
