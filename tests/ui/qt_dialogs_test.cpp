/*
 * Checks the real Qt message and file dialogs by opening them and inspecting them from inside
 * their own event loops. A test first arms a polling timer, then makes the blocking call; the
 * timer's callback copies out what the dialog shows and closes it, and the call's answer is
 * compared afterwards. The box raised from a second thread goes another way: the call returns at
 * once and the test then looks for the box itself.
 */
#include "ui/qt_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include "qtest_checks.h"
#include <QTimer>
#include <functional>
#include <thread>

#include "texts/ui_strings.h"

namespace kvx::ui {
namespace {

// Runs act on the modal widget that the next dialog opens, from inside its event loop.
template <class W>
void WhenModal(std::function<void(W*)> act) {
    auto* poll = new QTimer(qApp);
    poll->setInterval(10);
    // The cast filters by type, so a modal widget of another class is left alone and polling goes
    // on. The timer stops before act runs, since act may process events and must not be entered
    // twice.
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (auto* w = qobject_cast<W*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(w);
        }
    });
    poll->start();
}

TEST(QtDialogsTest, ProjectFilterOfTheStringTable) {
    const QStringList filters = NameFiltersOf(UiText(162));
    ASSERT_EQ(filters.size(), 2);
    EXPECT_EQ(filters[0].toStdString(), "Korvexambler Projects (*.kvx)");
    EXPECT_EQ(filters[1].toStdString(), "All files (*)");
    // A translated description without the pattern gets it appended.
    using namespace std::string_literals;
    // The s suffix keeps the embedded NULs that separate description from pattern; as a plain C
    // string the text would end after "Projekte". If the list were empty, value(0) would give an
    // empty string where an index would be out of range.
    EXPECT_EQ(NameFiltersOf("Projekte\0*.kvx\0\0"s).value(0).toStdString(), "Projekte (*.kvx)");
}

TEST(QtDialogsTest, MessageBoxShowsTextCaptionIconAndGivesTheAnswer) {
    QtDialogs dialogs;
    QString text, caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        caption = box->windowTitle();
        icon = box->icon();
        box->button(QMessageBox::No)->click();
    });
    BoxAnswer answer = dialogs.MessageBox("Save?\r\nNow", "Korvexambler 1.9.2", BoxIcon::Question,
                                          BoxButtons::YesNoCancel);
    EXPECT_EQ(answer, BoxAnswer::No);
    // The line break of the string passed in, CR LF, reaches the box as a single LF.
    EXPECT_EQ(text.toStdString(), "Save?\nNow");
    EXPECT_EQ(caption.toStdString(), "Korvexambler 1.9.2");
    EXPECT_EQ(icon, QMessageBox::Question);
}

TEST(QtDialogsTest, ABoxIsWideEnoughForItsCaption) {
    QtDialogs dialogs;
    int width = 0;
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        width = box->width();
        box->accept();
    });
    const std::string caption = UiText(165);  // "Error loading project."
    // The text is kept shorter than the caption so that it can't be what makes the box wide
    // enough.
    dialogs.MessageBox("No.", caption, BoxIcon::Error, BoxButtons::Ok);
    EXPECT_GE(width, CaptionWidth(QString::fromStdString(caption)));
}

TEST(QtDialogsTest, ABoxFromAnotherThreadDoesNotWait) {
    QtDialogs dialogs;
    BoxAnswer answer = BoxAnswer::Cancel;
    std::thread engine([&] {
        answer = dialogs.MessageBox("Retrieval aborted by user.", "Korvexambler 1.9.2",
                                    BoxIcon::Warning, BoxButtons::Ok);
    });
    // While joining, the GUI thread processes no events, so a call that waited for the user would
    // hang here. The answer starts as Cancel, which shows that Ok came from the call.
    engine.join();
    EXPECT_EQ(answer, BoxAnswer::Ok);
    QMessageBox* shown = nullptr;
    // Polling lets the GUI thread create the queued box. It is looked for among the application's
    // children, then among the top-level widgets; on a timeout the macro leaves the test before
    // shown is used.
    QTRY_VERIFY((shown = qApp->findChild<QMessageBox*>()) != nullptr ||
                [&] {
                    for (QWidget* w : QApplication::topLevelWidgets()) {
                        if ((shown = qobject_cast<QMessageBox*>(w))) return true;
                    }
                    return false;
                }());
    EXPECT_EQ(shown->text().toStdString(), "Retrieval aborted by user.");
    shown->close();
}

TEST(QtDialogsTest, SaveDialogHasTheFiltersTheExtensionAndAsksBeforeReplacing) {
    QtDialogs dialogs;
    QStringList filters;
    QString suffix, title;
    bool confirms = false;
    WhenModal<QFileDialog>([&](QFileDialog* d) {
        filters = d->nameFilters();
        suffix = d->defaultSuffix();
        title = d->windowTitle();
        // The option is a negative one: when it isn't set, the dialog asks before replacing a
        // file.
        confirms = !d->testOption(QFileDialog::DontConfirmOverwrite);
        d->reject();
    });
    FileDialogRequest request{"Save project", UiText(162), "kvx", ""};
    EXPECT_FALSE(dialogs.SaveFile(request).has_value());
    EXPECT_EQ(filters.size(), 2);
    EXPECT_EQ(suffix.toStdString(), "kvx");
    EXPECT_EQ(title.toStdString(), "Save project");
    EXPECT_TRUE(confirms);
}

}  // namespace
}  // namespace kvx::ui
