// The pictures' resource files, their rendering, and the tint to the button face.
#include "ui/pictures.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>

namespace kvx::ui {
namespace {

// Turns picture ids into images: the table gives the SVG resource, RenderPicture draws it at the
// screen's pixel density, and PictureIcon and LoadButtonPicture build on that. An id without a
// table entry yields an empty path, which becomes a null image or, for buttons, the built-in
// picture. TintToButtonFace is a separate last step on a finished image.
struct PictureFile {
    int id;
    const char* file;
};

// Searched from the top and the first match wins, so each id should appear once.
constexpr PictureFile kPictures[] = {
    {kIconIdle, "activity-idle.svg"},
    {kIconStopping, "activity-stopping.svg"},
    {kIconWorking, "activity-working.svg"},
    {kIconNewProject, "new-project.svg"},
    {kIconOpenProject, "open-project.svg"},
    {kIconSaveProject, "save-project.svg"},
    {kIconHelp, "help.svg"},
    {kIconSaveProjectAs, "save-project-as.svg"},
    {kIconNewWindow, "new-window.svg"},
    {kIconProjectSettings, "project-settings.svg"},
    {kBitmapBackground, "background-tile.svg"},
    {kIconUserPreferences, "user-preferences.svg"},
    {kIconErrorLog, "error-log.svg"},
    {kIconTargetFolder, "target-folder.svg"},
    {kIconTest, "test.svg"},
    {kTrayIdle, "tray-idle.svg"},
    {kTrayWorking, "tray-working.svg"},
    {kTrayStopping, "tray-stopping.svg"},
    {kIconAbortThread, "abort-thread.svg"},
    {kIconProjectFile, "project-file.svg"},
    {kStartPictureResource, "button-start.svg"},
    {kAbortPictureResource, "button-abort.svg"},
    {kStopPictureResource, "button-stop.svg"},
    {kClosePictureResource, "button-exit.svg"},
};

}  // namespace

QString PicturePath(int id) {
    for (const PictureFile& p : kPictures) {
        if (p.id == id) return QStringLiteral(":/pictures/") + QLatin1String(p.file);
    }
    return {};
}

QImage RenderPicture(int id, QSize size, qreal devicePixelRatio) {
    const QString path = PicturePath(id);
    if (path.isEmpty()) return {};
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) return {};
    // size is in logical units: 16 by 16 at a ratio of 2.0 gives 32 by 32 pixels.
    QImage image((QSizeF(size) * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and the SVG need not cover them all.
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        renderer.render(&painter);
    }
    // Set after painting, so the painter worked in plain pixels over the whole image.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

QIcon PictureIcon(int id) {
    QIcon icon;
    // Gives pixel sides of 16, 32, 32 and 64. An unknown id adds nothing and the icon stays null.
    for (int side : {16, 32}) {
        for (qreal ratio : {1.0, 2.0}) {
            QImage image = RenderPicture(id, QSize(side, side), ratio);
            if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
        }
    }
    return icon;
}

// A picture read from a file keeps its own size; only rendered ones get kButtonPictureSize and the
// ratio.
QImage LoadButtonPicture(const LanguagePicture& picture, int builtinId, qreal devicePixelRatio) {
    if (picture.IsFile()) {
        QImage fromFile(QString::fromStdString(picture.filePath));
        if (!fromFile.isNull()) return fromFile.convertToFormat(QImage::Format_ARGB32);
    }
    // Reached with a file picture only when the file could not be loaded, so its resourceId is not
    // consulted.
    int id = picture.IsFile() ? builtinId : picture.resourceId;
    if (PicturePath(id).isEmpty()) id = builtinId;
    return RenderPicture(id, kButtonPictureSize, devicePixelRatio);
}

// Shifts each colour channel by the face's distance from 192 and keeps alpha. With a face of 240
// the shift is 48: a channel of 192 becomes 240, 0 becomes 48, and 230 would be 278 and is held at
// 255.
QImage TintToButtonFace(const QImage& picture, const QColor& face) {
    const int dr = face.red() - 192, dg = face.green() - 192, db = face.blue() - 192;
    // A face of exactly 192, 192, 192 returns the picture in its own format, so callers cannot
    // count on ARGB32.
    if (dr == 0 && dg == 0 && db == 0) return picture;
    // Straight (not premultiplied) components, so that transparent parts stay transparent.
    QImage out = picture.convertToFormat(QImage::Format_ARGB32);
    auto clamp = [](int v) { return std::clamp(v, 0, 255); };
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = line[x];
            line[x] = qRgba(clamp(qRed(p) + dr), clamp(qGreen(p) + dg), clamp(qBlue(p) + db),
                            qAlpha(p));
        }
    }
    return out;
}

}  // namespace kvx::ui
