// The strip's buttons and menu, and the decoding thread that makes their thumbnails.
#include "ui/last_pictures_strip.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QMenu>
#include <QStyle>
#include <QToolButton>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

#include "ui/preference_texts.h"

namespace kvx::ui {

struct LastPicturesStrip::Channel {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    QObject* strip = nullptr;
    QSize box;
    qreal ratio = 1;
    std::set<QString> wanted;  // paths in the strip now: a decode of any other is skipped
    std::deque<QString> todo;
    std::deque<std::pair<QString, QImage>> done;
};

namespace {

// The strip's decoding thread: takes paths from todo, leaves pictures in done and posts an
// empty wake-up by name, so that nothing but the channel's mutex carries data between threads.
void DecodeLoop(LastPicturesStrip::Channel& channel) {
    std::unique_lock lock(channel.mutex);
    for (;;) {
        channel.wake.wait(lock, [&] { return channel.stop || !channel.todo.empty(); });
        if (channel.stop) return;
        const QString path = channel.todo.front();
        channel.todo.pop_front();
        if (!channel.wanted.count(path)) continue;
        const QSize box = channel.box;
        const qreal ratio = channel.ratio;
        lock.unlock();
        QImage image = DecodeThumbnail(path, box);
        image.setDevicePixelRatio(ratio);
        lock.lock();
        if (channel.stop) return;
        const bool first = channel.done.empty();
        channel.done.emplace_back(path, std::move(image));
        if (first) QMetaObject::invokeMethod(channel.strip, "TakeDecoded", Qt::QueuedConnection);
    }
}

}  // namespace

QImage DecodeThumbnail(const QString& path, const QSize& box) {
    const QFileInfo info(path);
    if (!info.isFile() || box.isEmpty()) return {};
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // The reader scales while it decodes where the format allows (JPEG), so a large picture is
    // never held whole; Qt's allocation limit bounds the rest.
    const QSize size = reader.size();
    if (size.isValid() && !size.isEmpty()) {
        reader.setScaledSize(size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    QImage image = reader.read();
    if (!image.isNull() && (image.width() > box.width() || image.height() > box.height())) {
        image = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

LastPicturesStrip::LastPicturesStrip(QWidget* parent)
    : QFrame(parent), channel_(std::make_shared<Channel>()) {
    setObjectName(QStringLiteral("lastPictures"));
    setFrameShape(QFrame::NoFrame);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(4);
    layout->addStretch(1);
    channel_->strip = this;
    // One decode at a time: the strip shows eight pictures, and a retrieval of small ones
    // stores them faster than anyone looks.
    decoder_ = std::thread([channel = channel_] { DecodeLoop(*channel); });
    Relabel();
}

LastPicturesStrip::~LastPicturesStrip() {
    {
        std::lock_guard guard(channel_->mutex);
        channel_->stop = true;
    }
    channel_->wake.notify_all();
    // At most the decode in progress, of a picture bounded in size.
    decoder_.join();
}

void LastPicturesStrip::Relabel() {
    setAccessibleName(PreferenceTextOf("LastPictures.Name"));
}

QStringList LastPicturesStrip::Paths() const {
    QStringList paths;
    for (const Entry& e : entries_) paths.push_back(e.path);
    return paths;
}

QImage LastPicturesStrip::Thumbnail(const QString& path) const {
    for (const Entry& e : entries_) {
        if (e.path == path) return e.thumbnail;
    }
    return {};
}

void LastPicturesStrip::Add(const QStringList& paths) {
    std::vector<QString> fresh;
    for (const QString& path : paths) {
        // A picture stored again under the same name comes to the front, decoded anew.
        std::erase_if(entries_, [&](const Entry& e) {
            if (e.path != path) return false;
            delete e.button;
            return true;
        });
        entries_.insert(entries_.begin(), Entry{path, {}, nullptr});
        fresh.push_back(path);
    }
    while (entries_.size() > static_cast<size_t>(kCount)) {
        delete entries_.back().button;
        entries_.pop_back();
    }
    {
        std::lock_guard guard(channel_->mutex);
        channel_->wanted.clear();
        for (const Entry& e : entries_) channel_->wanted.insert(e.path);
        const qreal ratio = devicePixelRatioF();
        channel_->ratio = ratio;
        channel_->box = QSize(qRound(kSide * ratio), qRound(kSide * ratio));
        for (const QString& path : fresh) {
            if (channel_->wanted.count(path)) channel_->todo.push_back(path);
        }
    }
    channel_->wake.notify_one();
    Rebuild();
}

void LastPicturesStrip::TakeDecoded() {
    std::deque<std::pair<QString, QImage>> done;
    {
        std::lock_guard guard(channel_->mutex);
        done.swap(channel_->done);
    }
    for (auto& [path, image] : done) {
        for (Entry& e : entries_) {
            if (e.path != path || image.isNull()) continue;
            e.thumbnail = image;
            if (e.button) e.button->setIcon(QIcon(QPixmap::fromImage(image)));
        }
    }
}

QToolButton* LastPicturesStrip::MakeButton(const Entry& entry) {
    auto* b = new QToolButton(this);
    const QString name = QFileInfo(entry.path).fileName();
    b->setObjectName(QStringLiteral("lastPicture"));
    b->setAccessibleName(name);
    b->setAccessibleDescription(entry.path);
    b->setToolTip(name);
    b->setAutoRaise(true);
    b->setIconSize(QSize(kSide, kSide));
    b->setFixedSize(kSide + 6, kSide + 6);
    b->setIcon(entry.thumbnail.isNull() ? style()->standardIcon(QStyle::SP_FileIcon)
                                        : QIcon(QPixmap::fromImage(entry.thumbnail)));
    b->setContextMenuPolicy(Qt::CustomContextMenu);
    const QString path = entry.path;
    connect(b, &QToolButton::clicked, this, [this, path] {
        if (opener_) opener_(QUrl::fromLocalFile(path));
    });
    connect(b, &QToolButton::customContextMenuRequested, this,
            [this, b, path](const QPoint& pos) { ShowMenu(path, b->mapToGlobal(pos)); });
    return b;
}

void LastPicturesStrip::Rebuild() {
    auto* row = static_cast<QHBoxLayout*>(layout());
    // Made anew in order, newest on the left: assistive tools list a widget's children in the
    // order they were made. The stretch at the end keeps them together.
    int index = 0;
    for (Entry& e : entries_) {
        delete e.button;
        e.button = MakeButton(e);
        row->insertWidget(index++, e.button);
        e.button->show();
    }
    QAccessibleEvent event(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&event);
}

void LastPicturesStrip::ShowMenu(const QString& path, const QPoint& globalPos) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("lastPictureMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(PreferenceTextOf("LastPictures.OpenFolder"), this, [this, path] {
        if (opener_) opener_(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
    });
    menu->popup(globalPos);
}

}  // namespace kvx::ui
