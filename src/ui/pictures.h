#pragma once
// The program's own pictures, by their resource numbers, and the pictures a language file
// names instead. Drawn as SVG for a button face of 192,192,192 and rendered at the size asked
// for, so they stay sharp at any scaling.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

#include "texts/language_files.h"

namespace kvx::ui {

// Resource numbers of the main window's pictures.
enum PictureId : int {
    kIconIdle = 129,
    kIconStopping = 130,
    kIconWorking = 131,
    kIconNewProject = 138,
    kIconOpenProject = 139,
    kIconSaveProject = 140,
    kIconHelp = 141,
    kIconSaveProjectAs = 142,
    kIconNewWindow = 143,
    kIconProjectSettings = 153,
    kBitmapBackground = 156,
    kIconUserPreferences = 159,
    kIconErrorLog = 167,
    kIconTargetFolder = 168,
    kIconTest = 169,
    kTrayIdle = 193,
    kTrayWorking = 194,
    kTrayStopping = 195,
    kIconAbortThread = 196,
    kIconProjectFile = 300,  // the icon of project files in the desktop's file manager
};

// The size a picture is drawn for (logical pixels).
inline constexpr QSize kButtonPictureSize{120, 18};
inline constexpr QSize kBackgroundTileSize{128, 128};

// The resource path (":/pictures/...svg") of a picture number; empty for an unknown one.
QString PicturePath(int id);

// A picture rendered at size logical pixels for the device pixel ratio; a null image for an
// unknown number.
QImage RenderPicture(int id, QSize size, qreal devicePixelRatio = 1.0);

// An icon with the 16 and 32 pixel forms (and their doubles) of a picture.
QIcon PictureIcon(int id);

// A language entry's button picture: the file it names, or the built-in picture. A file that
// cannot be read falls back to the built-in picture of the same role.
QImage LoadButtonPicture(const LanguagePicture& picture, int builtinId,
                         qreal devicePixelRatio = 1.0);

// Pictures were drawn for a face colour of 192,192,192: every component moves by the face
// colour's difference from 192, held to 0..255. Unchanged when the face is exactly 192,192,192.
QImage TintToButtonFace(const QImage& picture, const QColor& face);

}  // namespace kvx::ui
