#pragma once
// The strip of the last pictures stored, under the thread lines: at most kCount thumbnails,
// newest first, each named by its file name. A click opens the picture with the desktop; the
// context menu opens its folder.
//
// Threads: the strip lives on the GUI thread. Thumbnails are decoded on the strip's own
// thread from the stored file, at most kSide pixels a side; the results wait under the
// channel's mutex and only an empty wake-up crosses Qt's event queue. The strip's destructor
// waits for the decode in progress.

#include <QFrame>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class QToolButton;

namespace kvx::ui {

class LastPicturesStrip : public QFrame {
    Q_OBJECT
public:
    static constexpr int kCount = 8;
    // A thumbnail's side in device-independent pixels, and the strip's height around them.
    static constexpr int kSide = 48;
    static constexpr int kHeight = kSide + 12;

    explicit LastPicturesStrip(QWidget* parent = nullptr);
    ~LastPicturesStrip() override;

    void SetOpener(std::function<bool(const QUrl&)> opener) { opener_ = std::move(opener); }
    // Pictures stored since the last call, oldest first.
    void Add(const QStringList& paths);
    // Newest first.
    QStringList Paths() const;
    struct Channel;
    // The thumbnail's picture once decoded (tests); null before or when it cannot be read.
    QImage Thumbnail(const QString& path) const;
    // The strip's name and menu texts in the current language.
    void Relabel();

private slots:
    void TakeDecoded();

private:
    struct Entry {
        QString path;
        QImage thumbnail;
        QToolButton* button = nullptr;
    };
    void Rebuild();
    void ShowMenu(const QString& path, const QPoint& globalPos);
    QToolButton* MakeButton(const Entry& entry);

    std::vector<Entry> entries_;  // newest first
    std::function<bool(const QUrl&)> opener_;
    std::shared_ptr<Channel> channel_;
    std::thread decoder_;
};

// The picture of a stored file at most `box` large, or a null image; reads only regular files,
// so a device or FIFO planted under a picture's name never blocks. Any thread.
QImage DecodeThumbnail(const QString& path, const QSize& box);

}  // namespace kvx::ui
