// Reading what is dropped on the main window, and the site URL made from a dropped address.
#include "ui/drop_target.h"

#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace kvx::ui {
namespace {

// Decides what a drag over a watched widget offers, and turns an accepted drop into signals. The
// event filter calls Read both while the drag moves and at the drop, so the cursor's feedback and
// the final decision follow the same rules. Web addresses must be http or https with a host.
// SiteUrlWithSubstitute is independent of the filter and works on the address as plain text.
bool IsWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// The counter is written in ASCII digits; other scripts' digits are part of the name.
bool IsAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

}  // namespace

// URLs take precedence: when the data has any, its text is not looked at, even if none of them is
// usable.
DropTarget::Dropped DropTarget::Read(const QMimeData& data) {
    Dropped dropped;
    if (data.hasUrls()) {
        for (const QUrl& url : data.urls()) {
            if (url.isLocalFile()) {
                const QString path = url.toLocalFile();
                // Directories and paths that do not exist are left out.
                if (QFileInfo(path).isFile()) dropped.files.push_back(path);
            } else if (dropped.siteUrl.isEmpty() && IsWebAddress(url)) {
                dropped.siteUrl = url.toString(QUrl::FullyEncoded);
            }
        }
    } else if (data.hasText()) {
        // A browser's address bar gives text; only one line that is an address counts.
        const QString text = data.text().trimmed();
        const QUrl url(text, QUrl::StrictMode);
        if (!text.contains(QLatin1Char('\n')) && IsWebAddress(url)) dropped.siteUrl = text;
    }
    return dropped;
}

// Handled drag events return true even when refused, so the watched widget never applies its own
// drop behaviour. Other events pass on.
bool DropTarget::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // Valid for both cases, since QDragEnterEvent derives from QDragMoveEvent.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            const Dropped dropped = drag->mimeData() ? Read(*drag->mimeData()) : Dropped{};
            if (accepting_ && (!dropped.siteUrl.isEmpty() || !dropped.files.isEmpty())) {
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            // Asked again here, because accepting_ may have changed since the last move.
            if (!accepting_ || !drop->mimeData()) {
                drop->ignore();
                return true;
            }
            const Dropped dropped = Read(*drop->mimeData());
            if (dropped.siteUrl.isEmpty() && dropped.files.isEmpty()) {
                drop->ignore();
                return true;
            }
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            // One drop can raise both signals, the files first.
            if (!dropped.files.isEmpty()) emit urlFilesDropped(dropped.files);
            if (!dropped.siteUrl.isEmpty()) emit siteUrlDropped(dropped.siteUrl);
            return true;
        }
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

// With '*' as substitute, a name "a2_b10.jpg" becomes "a2_b*.jpg": only the last run of digits
// goes, whatever its length.
QString SiteUrlWithSubstitute(const QString& url, QChar substitute) {
    qsizetype end = url.size();
    for (QChar stop : {QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = url.indexOf(stop);
        // Ends up at the earlier of '?' and '#', so digits in a query or fragment are not
        // considered.
        if (at >= 0 && at < end) end = at;
    }
    const qsizetype schemeEnd = url.indexOf(QLatin1String("://"));
    const qsizetype pathStart = schemeEnd < 0 ? -1 : url.indexOf(QLatin1Char('/'), schemeEnd + 3);
    // Without a path the search for the last '/' would hit the "//" before the host, and digits of
    // the host name would be replaced.
    if (pathStart < 0 || pathStart >= end) return url;
    const qsizetype nameStart = url.lastIndexOf(QLatin1Char('/'), end - 1) + 1;
    qsizetype digitsEnd = end;
    while (digitsEnd > nameStart && !IsAsciiDigit(url.at(digitsEnd - 1))) --digitsEnd;
    // Also the way out for a path that ends in '/', where the name is empty.
    if (digitsEnd == nameStart) return url;
    qsizetype digitsStart = digitsEnd;
    while (digitsStart > nameStart && IsAsciiDigit(url.at(digitsStart - 1))) --digitsStart;
    return url.left(digitsStart) + substitute + url.mid(digitsEnd);
}

}  // namespace kvx::ui
