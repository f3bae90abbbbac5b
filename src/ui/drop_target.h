#pragma once
// What the main window takes from a drag and drop: a web address becomes the site URL, a text
// file of URLs is loaded into the queue as Load URLs does. The filter sits on the window (and
// on the site URL field, which would otherwise paste the address into its text). GUI thread.

#include <QObject>
#include <QString>
#include <QStringList>

class QMimeData;

namespace kvx::ui {

class DropTarget : public QObject {
    Q_OBJECT
public:
    explicit DropTarget(QObject* parent = nullptr) : QObject(parent) {}
    // Drops are refused while this says no (a retrieval runs).
    void SetAccepting(bool accepting) { accepting_ = accepting; }

    // What a drop holds: the first web address, and the local files.
    struct Dropped {
        QString siteUrl;
        QStringList files;
    };
    static Dropped Read(const QMimeData& data);

signals:
    void siteUrlDropped(const QString& url);
    void urlFilesDropped(const QStringList& files);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool accepting_ = true;
};

// url with substitute in place of the last run of digits in its file name (the part after the
// last '/' of the path, before any query); url itself when that name holds no digit.
QString SiteUrlWithSubstitute(const QString& url, QChar substitute);

}  // namespace kvx::ui
