// The main window and the current project: Refresh fills the fields, the title, the counter
// and the activity from the project record; CommitMainFields and the edit handlers take what
// was typed back into it.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>

#include "engine/thread_slot.h"
#include "model/counter_urls.h"
#include "model/project.h"
#include "model/queue.h"
#include "platform/settings_store.h"
#include "platform/sync.h"
#include "texts/ui_format.h"
#include "texts/ui_strings.h"
#include "ui/control_binding.h"
#include "ui/main_window.h"
#include "ui/main_window_internal.h"
#include "ui/mnemonics.h"
#include "ui/pictures.h"

namespace kvx::ui {
using namespace main_window_detail;

namespace {

constexpr const char* kProgramTitle = "Korvexambler " KVX_VERSION;

// A substitute character must be one printable ASCII character: a project keeps it in one byte.
std::optional<char> SubstituteFrom(const QString& text) {
    // front() needs at least one character, so an empty box is answered first.
    if (text.isEmpty()) return std::nullopt;
    const char16_t c = text.front().unicode();
    // Only the first UTF-16 unit counts: "#5" gives '#'. The range leaves out the space (0x20) and
    // DEL (0x7f). It is tested before the cast because narrowing first would let U+0123 pass as
    // 0x23, '#'.
    if (c < 0x21 || c > 0x7e) return std::nullopt;
    return static_cast<char>(c);
}

// A field the program fills shows the start of its text, as a user reads it.
void SetTextIfChanged(QLineEdit* edit, const QString& text) {
    // setText moves the cursor to the end and drops the undo history, so a field that already
    // shows the text is left alone.
    if (edit->text() == text) return;
    edit->setText(text);
    ShowStart(edit);
}

}  // namespace

// A stop request outranks a running retrieval: with both flags set the answer is Stopping, not
// Working.
Activity MainWindow::CurrentActivity() const {
    if (StopRequested.load()) return Activity::Stopping;
    if (Retrieving.load()) return Activity::Working;
    return Activity::Idle;
}

// Fills every control from the project record, so text typed but not yet committed is overwritten;
// the command handlers call CommitMainFields first for that reason. With editable false the fields
// are locked and the Start button shows Stop or Abort.
void MainWindow::Refresh(bool editable) {
    if (closed_) return;
    // Filling the fields is no edit; the handlers look at uiReady_, so Modified stays as it was.
    uiReady_ = false;

    // The settings are copied under the lock and the controls filled from the copy, so the lock is
    // not held while widgets change and send their signals.
    Project p;
    {
        GlobalLockGuard lock(GlobalLock());
        CopyProjectSettings(p, CurrentProject);
    }
    SetTextIfChanged(siteUrl_, QString::fromStdString(p.SiteUrl));
    SetTextIfChanged(targetFolder_, QString::fromStdString(p.TargetFolder));
    SetTextIfChanged(referer_, QString::fromStdString(p.Referer));
    substitute_->setEditText(QString(QLatin1Char(p.SubstituteChar)));
    SetTextIfChanged(counter_, QString::fromStdString(CounterText(p.Counter, p.HexCounter)));
    SetTextIfChanged(increment_,
                     QString::fromStdString(IncrementFieldText(p.Increment, p.HexCounter)));
    SetTextIfChanged(stopValue_, QString::fromStdString(
                                     StopValueFieldText(p.UseStopValue, p.StopValue, p.HexCounter)));
    ShowSiteLabel(p.SubstituteChar);
    SetTextIfChanged(template_, QString::fromStdString(p.Template));
    {
        const QSignalBlocker blockHex(hexCounter_), blockRestore(restoreDirs_);
        hexCounter_->setChecked(p.HexCounter);
        restoreDirs_->setChecked(p.RestoreDirectories);
    }

    for (QWidget* w : std::initializer_list<QWidget*>{
             siteUrl_, referer_, counter_, targetFolder_, increment_, hexCounter_, template_,
             stopValue_, substitute_, restoreDirs_, chooseFolder_, loadUrls_}) {
        w->setEnabled(editable);
    }
    // Save (1053) is not in this list because it also depends on the Modified flag; UpdateTitle
    // sets it. The buttons not named here keep their state during a retrieval.
    for (ToolButton& t : toolbar_) {
        if (t.id == 1031 || t.id == 1051 || t.id == 1052 || t.id == 1058 || t.id == 1109) {
            t.button->setEnabled(editable);
        }
    }

    // exchange reads and clears the flag in one step, so a change reported while the window
    // relabels itself is kept for the next Refresh. This runs before the Start button's picture
    // and tip are chosen below, so they follow the new texts.
    if (UiTextsChanged.exchange(false)) {
        LoadButtonPictures();
        ApplyBackground();
        Relabel();
    }

    // One button has three faces. editable is tested first, so a stop request shows Abort only
    // while the fields are locked; locked without such a request it shows Stop.
    int tip;
    const QImage* picture;
    if (editable) {
        picture = &startPicture_;
        tip = kStrStartTip;
    } else if (StopRequested.load()) {
        picture = &abortPicture_;
        tip = kStrAbortTip;
    } else {
        picture = &stopPicture_;
        tip = kStrStopTip;
    }
    start_->setIcon(QIcon(QPixmap::fromImage(*picture)));
    start_->setProperty("kvxTip", tip);
    // The accessible name is set even when tooltips are switched off, as the button has a picture
    // that a screen reader cannot read.
    start_->setAccessibleName(Text(tip));
    start_->setToolTip(CurrentPreferences.UseTooltips ? Text(tip) : QString());

    ShowActivity();
    RefreshDesktop(editable);
    SetTooltips(CurrentPreferences.UseTooltips);
    {
        const QSignalBlocker block(queueOnHold_);
        queueOnHold_->setChecked(QueueOnHold());
    }

    // The edit handlers work again only from here, after the last fill. A return added between the
    // two assignments would leave them ignoring what the user types.
    uiReady_ = true;
    UpdateTitle();
}

void MainWindow::ShowSiteLabel(char substitute) {
    const QString text = QString::fromStdString(FormatText(UiText(kStrSiteLabel), {substitute}));
    // The label on screen may carry a mnemonic mark that the fresh text lacks, so the mark is
    // removed before comparing. Setting a new text loses the mark, hence the new assignment for
    // the whole window.
    if (WithoutMnemonic(siteLabel_->text()) == text) return;
    siteLabel_->setText(text);
    AssignMnemonics(this);
    siteUrl_->setAccessibleName(text);
}

void MainWindow::ShowActivity() {
    int picture, text;
    switch (CurrentActivity()) {
        case Activity::Stopping:
            picture = kIconStopping;
            text = kStrStopping;
            break;
        case Activity::Working:
            picture = kIconWorking;
            text = kStrWorking;
            break;
        case Activity::Idle:
        default:
            picture = kIconIdle;
            text = kStrIdle;
            break;
    }
    activity_->setText(Text(text));
    const QIcon icon = PictureIcon(picture);
    setWindowIcon(icon);
    eye_->setIcon(icon);
    eye_->setProperty("kvxPicture", picture);
    UpdateTray();
}

void MainWindow::UpdateTitle() {
    if (closed_) return;
    std::string fileName;
    bool modified;
    {
        GlobalLockGuard lock(GlobalLock());
        fileName = CurrentProject.FileName;
        modified = CurrentProject.Modified;
    }
    // A project named without a folder ("pics.kvx") is still named: only a project without a
    // file is a new one.
    const size_t slash = fileName.find_last_of('/');
    QString title = QStringLiteral("[");
    title += fileName.empty() ? Text(kStrNewProject)
                              : QString::fromStdString(
                                    slash == std::string::npos ? fileName : fileName.substr(slash + 1));
    // For "/data/pics.kvx" the last slash is at 5, so substr(6) gives "pics.kvx", and with unsaved
    // changes the title starts "[pics.kvx *] - ".
    if (modified) title += QStringLiteral(" *");
    title += QStringLiteral("] - ") + QLatin1String(kProgramTitle);
    setWindowTitle(title);
    for (ToolButton& t : toolbar_) {
        if (t.id == 1053) t.button->setEnabled(modified && !Retrieving.load());
    }
    UpdateTray();  // its tip is the title
}

// uiReady_ stays true here, unlike in Refresh, so a counter text that really changes also runs
// OnFieldEdited and marks the project modified. The closing UpdateTitle covers the case where the
// text is the same.
void MainWindow::ShowCounter() {
    if (closed_) return;
    int32_t counter;
    bool hex;
    {
        GlobalLockGuard lock(GlobalLock());
        counter = CurrentProject.Counter;
        hex = CurrentProject.HexCounter;
    }
    counter_->setText(QString::fromStdString(CounterText(counter, hex)));
    ShowStart(counter_);
    UpdateTitle();
}

void MainWindow::CommitMainFields() {
    // During a retrieval the record is the authority and the fields are not read back into it.
    if (Retrieving.load()) return;
    const std::string site = siteUrl_->text().toStdString();
    const std::string referer = referer_->text().toStdString();
    const std::string folder = targetFolder_->text().toStdString();
    const std::string counter = counter_->text().toStdString();
    const std::string stop = stopValue_->text().toStdString();
    const std::string increment = increment_->text().toStdString();
    const std::optional<char> substitute = SubstituteFrom(substitute_->currentText());
    const std::string templ = template_->text().toStdString();
    {
        GlobalLockGuard lock(GlobalLock());
        Project& p = CurrentProject;
        p.SiteUrl = site;
        p.Referer = referer;
        p.SendReferer = !referer.empty();
        p.TargetFolder = folder;
        // The number base is stored before the counter and stop value are read, since both are
        // parsed with it: "10" is sixteen in hexadecimal and ten in decimal.
        p.HexCounter = hexCounter_->isChecked();
        p.Counter = ReadCounterField(counter, p.HexCounter, p.Counter);
        ReadStopValueField(stop, p.HexCounter, p.UseStopValue, p.StopValue);
    }
    // Shows its warning for a zero increment: never under the lock.
    if (!CommitIncrementField(increment)) increment_->setText(QStringLiteral("1"));
    {
        // The lock is taken a second time because the increment had to be handled without it.
        GlobalLockGuard lock(GlobalLock());
        Project& p = CurrentProject;
        // An empty or unusable substitute leaves the stored one in place. Edits to the other
        // fields were already marked as modified by OnFieldEdited.
        if (substitute && *substitute != p.SubstituteChar) {
            p.SubstituteChar = *substitute;
            p.Modified = true;
        }
        p.Template = templ;
        p.RestoreDirectories = restoreDirs_->isChecked();
    }
    UpdateTitle();
}

// Changes the notation and keeps the values: the fields still hold text in the old base, so they
// are parsed with the record's old flag, and only then is the flag switched and the text written
// anew. A decimal 16 thus stays sixteen when the box is ticked, rather than being read as
// hexadecimal 16, which is twenty-two.
void MainWindow::ApplyHexMode() {
    const bool newHex = hexCounter_->isChecked();
    Project p;
    {
        GlobalLockGuard lock(GlobalLock());
        Project& cur = CurrentProject;
        const bool oldHex = cur.HexCounter;
        cur.Counter = ReadCounterField(counter_->text().toStdString(), oldHex, cur.Counter);
        // An empty stop field means that no stop value is used.
        if (stopValue_->text().isEmpty()) {
            cur.StopValue = 0;
            cur.UseStopValue = false;
        } else {
            ReadStopValueField(stopValue_->text().toStdString(), oldHex, cur.UseStopValue,
                               cur.StopValue);
        }
        cur.Increment = ReadIncrementField(increment_->text().toStdString(), oldHex, cur.Increment);
        cur.HexCounter = newHex;
        CopyProjectSettings(p, cur);
    }
    // These run after the lock is released, as a changed text calls OnFieldEdited, which takes the
    // lock itself.
    SetTextIfChanged(counter_, QString::fromStdString(CounterText(p.Counter, p.HexCounter)));
    SetTextIfChanged(increment_,
                     QString::fromStdString(IncrementFieldText(p.Increment, p.HexCounter)));
    SetTextIfChanged(stopValue_, QString::fromStdString(
                                     StopValueFieldText(p.UseStopValue, p.StopValue, p.HexCounter)));
}

// Only marks the project; the typed text reaches the record at the next CommitMainFields.
void MainWindow::OnFieldEdited() {
    if (!uiReady_) return;
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.Modified = true;
    }
    UpdateTitle();
}

void MainWindow::OnSubstituteChosen(const QString& text) {
    if (!uiReady_) return;
    // The other fields are committed first, or the Refresh below would replace their typed text
    // with the older record.
    CommitMainFields();
    const std::optional<char> substitute = SubstituteFrom(text);
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.Modified = true;
        if (substitute) CurrentProject.SubstituteChar = *substitute;
    }
    // With the box emptied to type another character, a Refresh would put the old one straight
    // back, so the box is left as it is.
    if (!substitute) return;
    update();
    Refresh(!Retrieving.load());
}

}  // namespace kvx::ui
