// The main window from the keyboard alone: where focus starts, what Tab, Enter, the access keys
// and the desktop's shortcuts do.
#include <QComboBox>
#include <QLabel>
#include <QSet>
#include <fstream>

#include "platform/help.h"
#include "support/temp_dir.h"
#include "texts/language_files.h"
#include "ui/mnemonics.h"
#include "accessible.h"
#include "reading_order.h"
#include "window_fixture.h"

namespace kvx::ui::test {
namespace {

class KeyboardTest : public WindowTest {
protected:
    // Key presses are sent to QApplication::focusWidget(), which is null unless a window of the
    // program is active, so the test waits for that first.
    MainWindow& OpenActive() {
        Open();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return *window;
    }
    // The access key of a label or button text: the character after its single '&'.
    static QChar KeyOf(const QString& text) {
        // "&&" stands for a plain ampersand and is skipped as a pair, so "Save && &Exit" gives
        // 'e'. A lone '&' at the end is ignored, and a text without a key gives a null QChar.
        // Lower case makes "&A" and "&a" count as the same key.
        for (qsizetype i = 0; i + 1 < text.size(); ++i) {
            if (text[i] != QLatin1Char('&')) continue;
            if (text[i + 1] != QLatin1Char('&')) return text[i + 1].toLower();
            ++i;
        }
        return {};
    }
    // Qt's key codes for letters are those of the capitals, so 'u' has to become 'U' before the
    // cast.
    void PressAlt(QChar key) {
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key.toUpper().unicode()),
                        Qt::AltModifier);
    }
};

TEST_F(KeyboardTest, FocusStartsInTheSiteUrlAndTabFollowsTheLayout) {
    OpenActive();
    EXPECT_EQ(FocusOwner(QApplication::focusWidget()), Control(1000));
    ExpectTabFollowsTheLayout(window.get());
    // The ends of the chain are checked by number too, which the layout rule alone would not pin
    // down.
    const std::vector<QWidget*> chain = TabChain(window.get());
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.front(), Control(1051)) << "the toolbar is read first";
    EXPECT_EQ(chain.back(), Control(1)) << "Exit is read last";
}

TEST_F(KeyboardTest, EnterInAnyFieldStartsAsStartDoes) {
    OpenActive();
    for (int id : {1000, 1001, 1003, 1002, 1007, 1013, 1012, 1110}) {
        QWidget* field = Control(id);
        // Typing in an editable combo box goes to the line edit inside it, so that is where the
        // key has to be sent.
        if (auto* box = qobject_cast<QComboBox*>(field)) field = box->lineEdit();
        field->setFocus();
        // The URL is empty, so a start ends in one message. Comparing with the count from before
        // shows that each Enter asks once, and that the message is not left from the previous
        // field.
        const size_t before = dialogs.Boxes().size();
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_EQ(dialogs.Boxes().size(), before + 1) << "Enter in " << id;
        EXPECT_EQ(dialogs.Boxes().back().text, "Fill in the URL slot to start retrieval.");
    }
    // The refused starts must not have left a retrieval running.
    EXPECT_FALSE(RetrievalManagerActive());
}

TEST_F(KeyboardTest, EveryLabelAndBoxHasItsOwnAccessKey) {
    OpenActive();
    // label -> the field it leads to
    const std::pair<int, int> labels[] = {{1085, 1000}, {1092, 1001}, {1088, 1003}, {1086, 1002},
                                          {1087, 1007}, {1091, 1013}, {1090, 1012}, {1099, 1110}};
    // Shared by both loops, so a check box may not repeat the key of a label either.
    QSet<QChar> keys;
    for (const auto& [label, field] : labels) {
        const QChar key = KeyOf(Control<QLabel>(label)->text());
        ASSERT_FALSE(key.isNull()) << "label " << label;
        EXPECT_FALSE(keys.contains(key)) << "label " << label << " repeats " << key.toLatin1();
        keys.insert(key);
        // The key goes to the field reached by the previous label, so the access keys are also
        // tried from inside text fields.
        PressAlt(key);
        EXPECT_EQ(FocusOwner(QApplication::focusWidget()), Control(field)) << "Alt+" << key.toLatin1();
    }
    for (int box : {1164, 1079, 1008}) {
        const QChar key = KeyOf(Control<QAbstractButton>(box)->text());
        ASSERT_FALSE(key.isNull()) << "box " << box;
        EXPECT_FALSE(keys.contains(key)) << "box " << box << " repeats " << key.toLatin1();
        keys.insert(key);
        // The state is compared with the one from before, because the boxes need not all start
        // unchecked.
        const bool before = Control<QAbstractButton>(box)->isChecked();
        PressAlt(key);  // an access key clicks its box a moment later, as a mouse would
        QTRY_VERIFY2(Control<QAbstractButton>(box)->isChecked() != before,
                     qPrintable(QStringLiteral("Alt+%1").arg(key)));
    }
    EXPECT_TRUE(QueueOnHold()) << "the hold box, toggled by its key, holds the queue";
    // The label's text holds the '&' of its access key, as checked above, but what is shown must
    // be free of it.
    EXPECT_EQ(Shown(1086).toStdString(), "Counter:");
}

TEST_F(KeyboardTest, TheDesktopsShortcutsRunTheToolbarCommands) {
    kvx::test::TempDir dir;
    const std::string help = dir.File("help.html");
    std::ofstream(help) << "<html></html>";
    // A copy of the current language with only the help file replaced, set before the window
    // opens, so F1 has a real file to lead to.
    LanguageEntry withHelp = CurrentLanguage();
    withHelp.helpFile = help;
    SetCurrentLanguage(withHelp);
    std::vector<std::string> opened;
    // Records the path and reports success in place of opening a browser. It refers to the local
    // list, so it is removed before the test ends.
    SetHelpOpenerForTesting([&](const std::string& file) {
        opened.push_back(file);
        return true;
    });

    OpenActive();
    // A screen reader tells each button's key along with its name.
    const std::pair<int, const char*> bindings[] = {
        {1051, "Ctrl+N"}, {1052, "Ctrl+O"}, {1053, "Ctrl+S"}, {1058, "Ctrl+Shift+S"},
        {1025, "F1"},     {1, "Ctrl+Q"},
    };
    // The shortcut must be reported as the binding of the press action and be the only one there.
    for (const auto& [id, key] : bindings) {
        QAccessibleActionInterface* actions = Accessible(Control(id))->actionInterface();
        ASSERT_NE(actions, nullptr) << id;
        EXPECT_EQ(actions->keyBindingsForAction(QAccessibleActionInterface::pressAction()),
                  QStringList{QString::fromLatin1(key)})
            << id;
    }
    // A shortcut may take effect only after the key press has returned, so the checks below wait
    // for the result instead of reading it at once.
    auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    };
    press(Qt::Key_F1, Qt::NoModifier);
    QTRY_COMPARE(opened.size(), size_t{1});
    EXPECT_EQ(opened.back(), help);

    Type(1012, QStringLiteral("@@"));  // modified: Save asks where
    // The answer has to be queued before the key is pressed, since the dialog takes it as soon as
    // it opens.
    dialogs.fileAnswers.push_back(dir.File("a.kvx"));
    press(Qt::Key_S, Qt::ControlModifier);
    QTRY_COMPARE(Title(), std::string("[a.kvx] - Korvexambler 1.9.2"));

    // The project has a file by now, yet this shortcut asks again, and the title moves on to the
    // second name.
    dialogs.fileAnswers.push_back(dir.File("b.kvx"));
    press(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_COMPARE(Title(), std::string("[b.kvx] - Korvexambler 1.9.2"));

    press(Qt::Key_N, Qt::ControlModifier);
    QTRY_COMPARE(Title(), std::string("[New project] - Korvexambler 1.9.2"));

    // With no answer queued the title would not change, so the number of dialogs asked for shows
    // that the command ran.
    const size_t asked = dialogs.fileDialogs.size();
    press(Qt::Key_O, Qt::ControlModifier);  // the file dialog, answered with nothing
    QTRY_COMPARE(dialogs.fileDialogs.size(), asked + 1);

    // Comes last, because it closes the window that the other shortcuts need.
    press(Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(window->Closed());

    SetHelpOpenerForTesting(nullptr);
    ResetLanguageState();
}

}  // namespace
}  // namespace kvx::ui::test
