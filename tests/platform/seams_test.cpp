/*
 * These tests check the two replaceable seams between the program and its user interface: dialogs
 * and the front end. Calls go through ShowMessageBox, CurrentDialogs and CurrentFrontEnd, which
 * reach whatever object is installed at that moment. Declaring a scripted or recording object
 * installs it and leaving its scope removes it, so the inner blocks in the tests mark how long it
 * is in force. With nothing installed, quiet defaults answer instead.
 */
#include <gtest/gtest.h>

#include "platform/dialogs.h"
#include "platform/frontend.h"
#include "support/scripted_dialogs.h"

namespace kvx {
namespace {

TEST(Seams, WithNothingInstalledBoxesTakeTheFirstButtonAndDialogsCancel) {
    struct Case {
        BoxButtons buttons;
        BoxAnswer expected;
    } cases[] = {
        {BoxButtons::Ok, BoxAnswer::Ok},
        {BoxButtons::OkCancel, BoxAnswer::Ok},
        {BoxButtons::YesNo, BoxAnswer::Yes},
        {BoxButtons::YesNoCancel, BoxAnswer::Yes},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShowMessageBox("text", "caption", BoxIcon::Question, c.buttons), c.expected)
            << "buttons " << static_cast<int>(c.buttons);
    }
    // An empty request is enough here, because a cancelled dialog gives a result that tests as
    // false whatever was asked.
    EXPECT_FALSE(CurrentDialogs().OpenFile({}));
    EXPECT_FALSE(CurrentDialogs().SaveFile({}));
    EXPECT_FALSE(CurrentDialogs().BrowseFolder("t", "/tmp"));

    // The do-nothing front end takes every call.
    FrontEnd& fe = CurrentFrontEnd();
    fe.RefreshMainWindow();
    fe.SetThreadStatus(9, "ignored");
    fe.RestoreFromTray();
}

TEST(Seams, ScriptedDialogsRecordEveryBoxAndAnswerInTurn) {
    {
        test::ScriptedDialogs dialogs;
        // Answers are used up in call order: No goes to the first box and Cancel to the second, so
        // the third box finds the list empty.
        dialogs.answers = {BoxAnswer::No, BoxAnswer::Cancel};
        // Two entries serve three file dialogs. OpenFile takes the path, SaveFile takes the
        // nullopt as a cancel, and BrowseFolder finds nothing left and cancels too.
        dialogs.fileAnswers = {std::string("/tmp/a.kvx"), std::nullopt};
        EXPECT_EQ(ShowMessageBox("Save?", "Korvexambler 1.9.2", BoxIcon::Question,
                                 BoxButtons::YesNoCancel),
                  BoxAnswer::No);
        EXPECT_EQ(ShowMessageBox("Sure?", "c", BoxIcon::Warning, BoxButtons::OkCancel),
                  BoxAnswer::Cancel);
        EXPECT_EQ(ShowMessageBox("Done", "c", BoxIcon::Information), BoxAnswer::Ok)
            << "a dry script answers with the first button";
        EXPECT_EQ(CurrentDialogs().OpenFile({"Open", "", "kvx", "/tmp"}), "/tmp/a.kvx");
        EXPECT_FALSE(CurrentDialogs().SaveFile({"Save", "", "kvx", ""}));
        EXPECT_FALSE(CurrentDialogs().BrowseFolder("Folder", "/srv"));

        // ASSERT rather than EXPECT, because the indexing below would run past the end of a
        // shorter list.
        ASSERT_EQ(dialogs.boxes.size(), 3u);
        EXPECT_EQ(dialogs.boxes[0].text, "Save?");
        EXPECT_EQ(dialogs.boxes[0].caption, "Korvexambler 1.9.2");
        EXPECT_EQ(dialogs.boxes[0].icon, BoxIcon::Question);
        EXPECT_EQ(dialogs.boxes[0].buttons, BoxButtons::YesNoCancel);
        // The third call named no buttons, so this pins the default argument to a lone Ok.
        EXPECT_EQ(dialogs.boxes[2].buttons, BoxButtons::Ok);
        ASSERT_EQ(dialogs.fileDialogs.size(), 3u);
        EXPECT_EQ(dialogs.fileDialogs[0].title, "Open");
        // Open, save and browse share one list in call order, and the start folder given to
        // BrowseFolder is kept as initialPath.
        EXPECT_EQ(dialogs.fileDialogs[2].initialPath, "/srv");
    }
    // Gone with its scope: the do-nothing dialogs are back.
    EXPECT_EQ(ShowMessageBox("t", "c", BoxIcon::None, BoxButtons::YesNo), BoxAnswer::Yes);
}

TEST(Seams, RecordingFrontEndSeesCallsWhileInstalled) {
    {
        test::RecordingFrontEnd fe;
        CurrentFrontEnd().RefreshMainWindow();
        CurrentFrontEnd().ShowCounter();
        CurrentFrontEnd().UpdateTitle();
        CurrentFrontEnd().SetThreadStatus(4, "Connecting");
        // This call only has to return; nothing is checked for index 5 afterwards.
        CurrentFrontEnd().SetThreadStatus(5, "out of range");
        CurrentFrontEnd().SetStatisticsLine("stats");
        CurrentFrontEnd().EnableErrorLogButton(true);
        test::RecordingFrontEnd::Snapshot s = fe.Get();
        EXPECT_EQ(s.refreshes, 1);
        EXPECT_EQ(s.counterShows, 1);
        EXPECT_EQ(s.titleUpdates, 1);
        EXPECT_EQ(s.threadStatus[4], "Connecting");
        EXPECT_EQ(s.statistics, "stats");
        EXPECT_TRUE(s.errorLogButton);
    }
    // A new recorder starts from zero, so the counts belong to the object and do not carry over
    // from the one before.
    test::RecordingFrontEnd later;
    EXPECT_EQ(later.Get().refreshes, 0);
}

}  // namespace
}  // namespace kvx
