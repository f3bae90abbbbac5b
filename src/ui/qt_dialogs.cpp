// The message boxes, the boxes posted from engine threads, and the file and folder dialogs.
#include "ui/qt_dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QSpacerItem>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

namespace kvx::ui {
namespace {

// Puts the core's dialog calls on screen as Qt widgets, which may only be touched on the GUI
// thread. MessageBox there runs a modal box and translates the button pressed; called elsewhere it
// queues the box in EngineBoxes and returns the base class's answer at once. The file dialogs
// share one set-up and one run helper and answer as cancelled off the GUI thread. Install must be
// called before the core uses this object, and the destructor takes it out again.
bool OnGuiThread() {
    return QCoreApplication::instance() &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

QString FromUtf8(const std::string& s) { return QString::fromStdString(s); }

// The string table writes line breaks as CR LF.
QString BoxText(const std::string& text) {
    QString t = FromUtf8(text);
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return t;
}

QMessageBox::Icon QtIcon(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::Information:
            return QMessageBox::Information;
        case BoxIcon::Warning:
            return QMessageBox::Warning;
        case BoxIcon::Error:
            return QMessageBox::Critical;
        case BoxIcon::Question:
            return QMessageBox::Question;
        case BoxIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons QtButtons(BoxButtons buttons) {
    switch (buttons) {
        case BoxButtons::OkCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        // Both forms show the same two buttons; MessageBox sets the differing default button
        // afterwards.
        case BoxButtons::YesNo:
        case BoxButtons::YesNoDefaultNo:
            return QMessageBox::Yes | QMessageBox::No;
        case BoxButtons::YesNoCancel:
            return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        case BoxButtons::RetryCancel:
            return QMessageBox::Retry | QMessageBox::Cancel;
        case BoxButtons::Ok:
            break;
    }
    return QMessageBox::Ok;
}

// Works in two steps: a known button gives its own answer, and any other value falls through to
// the second switch, where the set of buttons decides. A Yes/No box that was merely closed thus
// counts as No, never as a Cancel its caller did not offer.
BoxAnswer AnswerOf(int button, BoxButtons buttons) {
    switch (button) {
        case QMessageBox::Ok:
            return BoxAnswer::Ok;
        case QMessageBox::Yes:
            return BoxAnswer::Yes;
        case QMessageBox::No:
            return BoxAnswer::No;
        case QMessageBox::Retry:
            return BoxAnswer::Retry;
        case QMessageBox::Cancel:
            return BoxAnswer::Cancel;
        default:
            break;
    }
    // Closed without a button (Esc, the close box): Cancel where there is one.
    switch (buttons) {
        case BoxButtons::Ok:
            return BoxAnswer::Ok;
        case BoxButtons::YesNo:
        case BoxButtons::YesNoDefaultNo:
            return BoxAnswer::No;
        default:
            return BoxAnswer::Cancel;
    }
}

}  // namespace

int CaptionWidth(const QString& caption) {
    // Title bars draw their text in a bold face, beside an icon and three buttons.
    QFont title = QApplication::font();
    title.setBold(true);
    constexpr int kTitleBarExtras = 160;
    return QFontMetrics(title).horizontalAdvance(caption) + kTitleBarExtras;
}

// Adds an empty, zero-height item as wide as the caption needs, in a new last row across all
// columns, which forces the box to at least that width. The title must be set before the call,
// since the width is measured from it.
void FitCaption(QMessageBox& box) {
    // A box narrower than its caption gets the caption cut by the window manager.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    // A box laid out in any other way keeps its own width.
    if (!grid) return;
    grid->addItem(new QSpacerItem(CaptionWidth(box.windowTitle()), 0, QSizePolicy::Minimum,
                                  QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

namespace {

// Cancelling and accepting without a usable name both give no value, so a caller that gets a path
// never gets an empty one.
std::optional<std::string> RunFileDialog(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty()) return std::nullopt;
    return files.first().toStdString();
}

void SetUpFileDialog(QFileDialog& dialog, const FileDialogRequest& request) {
    dialog.setWindowTitle(FromUtf8(request.title));
    const QStringList filters = NameFiltersOf(request.filter);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    if (!request.defaultExtension.empty()) dialog.setDefaultSuffix(FromUtf8(request.defaultExtension));
    if (!request.initialPath.empty()) dialog.selectFile(FromUtf8(request.initialPath));
}

}  // namespace

// Only the post that finds the queue empty sends a wake-up. If two boxes arrive before the GUI
// thread runs, the second joins the first and one ShowPending shows both. The test and the push
// share one lock, or two threads could both take themselves for the first.
void EngineBoxes::Post(Box box) {
    bool first;
    {
        std::lock_guard guard(mutex_);
        first = pending_.empty();
        pending_.push_back(std::move(box));
    }
    // Runs on the thread this object belongs to, so the object must be created on the GUI thread.
    // The slot is found by its name as text: renaming it means changing this string.
    if (first) QMetaObject::invokeMethod(this, "ShowPending", Qt::QueuedConnection);
}

void EngineBoxes::ShowPending() {
    std::deque<Box> boxes;
    {
        std::lock_guard guard(mutex_);
        // Takes the whole queue and leaves it empty, so a box posted from now on sends its own
        // wake-up. The boxes are shown after the lock is released; a callback that posted another
        // box under it would lock the same mutex twice.
        boxes.swap(pending_);
    }
    for (const Box& b : boxes) {
        // Not modal for the caller, who has its answer already: the box stays until closed.
        auto* box = new QMessageBox(QtIcon(b.icon), b.caption, b.text, QtButtons(b.buttons),
                                    DialogParent());
        // Nobody keeps the pointer: the box deletes itself when closed, and the button pressed is
        // not reported.
        box->setAttribute(Qt::WA_DeleteOnClose);
        FitCaption(*box);
        box->show();
        if (shown) shown(b.caption, b.text);
    }
}

QtDialogs::QtDialogs() = default;

QtDialogs::~QtDialogs() {
    if (installed_) InstallDialogs(nullptr);
}

void QtDialogs::Install() {
    InstallDialogs(this);
    installed_ = true;
}

// The active modal widget comes first, so that a box raised over an open dialog belongs to that
// dialog and not to the window it blocks. The search by object name serves when no window of the
// program is active.
QWidget* DialogParent() {
    if (QWidget* active = QApplication::activeModalWidget()) return active;
    if (QWidget* active = QApplication::activeWindow()) return active;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isWindow() && w->objectName() == QStringLiteral("MainWindow")) return w;
    }
    return nullptr;
}

BoxAnswer QtDialogs::MessageBox(const std::string& text, const std::string& caption,
                                BoxIcon icon, BoxButtons buttons) {
    if (!OnGuiThread()) {
        // Without an application object no event loop could show the box, so only the answer is
        // given.
        if (QCoreApplication::instance()) {
            engineBoxes_.Post({BoxText(text), FromUtf8(caption), icon, buttons});
        }
        return Dialogs::MessageBox(text, caption, icon, buttons);
    }
    QMessageBox box(QtIcon(icon), FromUtf8(caption), BoxText(text), QtButtons(buttons),
                    DialogParent());
    if (buttons == BoxButtons::YesNoDefaultNo) box.setDefaultButton(QMessageBox::No);
    FitCaption(box);
    return AnswerOf(box.exec(), buttons);
}

std::optional<std::string> QtDialogs::OpenFile(const FileDialogRequest& request) {
    if (!OnGuiThread()) return std::nullopt;
    QFileDialog dialog(DialogParent());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    SetUpFileDialog(dialog, request);
    return RunFileDialog(dialog);
}

std::optional<std::string> QtDialogs::SaveFile(const FileDialogRequest& request) {
    if (!OnGuiThread()) return std::nullopt;
    QFileDialog dialog(DialogParent());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Unlike the open dialog, this accepts a name that does not exist yet.
    dialog.setFileMode(QFileDialog::AnyFile);
    // Asks before an existing file is replaced (QFileDialog's default, kept explicit).
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    SetUpFileDialog(dialog, request);
    return RunFileDialog(dialog);
}

std::optional<std::string> QtDialogs::BrowseFolder(const std::string& title,
                                                   const std::string& initialPath) {
    if (!OnGuiThread()) return std::nullopt;
    QFileDialog dialog(DialogParent(), FromUtf8(title));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (!initialPath.empty()) dialog.selectFile(FromUtf8(initialPath));
    return RunFileDialog(dialog);
}

// Cuts the list at its NULs, then joins each pair into one Qt filter. The pair "All files (*.*)"
// and "*.*" becomes "All files (*)". The string must be built with its full length, as one made
// from a plain C string would end at the first NUL.
QStringList NameFiltersOf(const std::string& filter) {
    QStringList pieces;
    size_t start = 0;
    while (start < filter.size()) {
        size_t end = filter.find('\0', start);
        // A last piece without its closing NUL still counts.
        if (end == std::string::npos) end = filter.size();
        if (end == start) break;  // the empty string that ends the list
        pieces << FromUtf8(filter.substr(start, end - start));
        start = end + 1;
    }
    QStringList filters;
    // A description left without a pattern at the end is dropped: three pieces give one filter.
    for (qsizetype i = 0; i + 1 < pieces.size(); i += 2) {
        QString description = pieces[i];
        QString patterns = pieces[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // Where the list was written "*.*" matched names without a dot as well.
        QStringList each = patterns.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (QString& p : each) {
            if (p == QStringLiteral("*.*")) p = QStringLiteral("*");
        }
        patterns = each.join(QLatin1Char(' '));
        // Qt reads the patterns from the parentheses that end the text; a description
        // that shows them already keeps its look, the others get them appended.
        description = description.trimmed();
        // Compared with the pattern as written, semicolons included, not with the rewritten one;
        // otherwise "(*.*)" would not be recognised and would stay beside the appended "(*)".
        const QString shown = QStringLiteral("(") + pieces[i + 1] + QStringLiteral(")");
        if (description.endsWith(shown)) description.chop(shown.size());
        filters << description.trimmed() + QStringLiteral(" (") + patterns + QStringLiteral(")");
    }
    return filters;
}

}  // namespace kvx::ui
