#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>
#include <thread>

#include "texts/ui_strings.h"
#include "window_fixture.h"

namespace kvx::ui::test {
namespace {

TEST_F(WindowTest, NewWindowShowsTheNewProjectTitle) {
    Open();
    EXPECT_EQ(Title(), "[New project] - Korvexambler 1.9.2");
    EXPECT_FALSE(Control(1053)->isEnabled()) << "Save with nothing modified";
}

TEST_F(WindowTest, EveryControlHasItsIdAndAnAccessibleName) {
    Open();
    const int ids[] = {1085, 1000, 1092, 1001, 1164, 1088, 1003, 1055, 1089, 1079, 1063, 1086,
                       1002, 1087, 1007, 1008, 1091, 1013, 1090, 1012, 1099, 1110, 1018, 1200,
                       1019, 1004, 1005, 1006, 1010, 1011, 1080, 1081, 1082, 1083, 1084, 1056,
                       1057, 1060, 1061, 1062, 1067, 1009, 1,    1051, 1052, 1053, 1058, 1059,
                       1025, 1031, 1032, 1107, 1108, 1109};
    for (int id : ids) {
        QWidget* w = Control(id);
        ASSERT_NE(w, nullptr);
        if (id == 1089 || id == 1067) continue;  // lines filled by the statistics
        EXPECT_FALSE(w->accessibleName().isEmpty()) << "control " << id;
    }
    EXPECT_EQ(Control(1051)->toolTip().toStdString(), UiText(3));
    EXPECT_EQ(Control(1)->toolTip().toStdString(), "Exit Korvexambler");
    EXPECT_EQ(Control<QLabel>(1019)->text().toStdString(), "Idle");
    EXPECT_EQ(Control<QLabel>(1089)->text().toStdString(), "Queue size: 0");
}

// An engine thread never waits for the window: thousands of updates from another thread
// return at once, and the window then shows the latest of each with a few deliveries.
TEST(QtFrontEndTest, EngineUpdatesAreCoalescedAndTheLatestWins) {
    QtFrontEnd frontEnd;
    QSignalSpy statusSpy(&frontEnd, &QtFrontEnd::threadStatusChanged);
    QSignalSpy refreshSpy(&frontEnd, &QtFrontEnd::refreshRequested);
    QSignalSpy statisticsSpy(&frontEnd, &QtFrontEnd::statisticsChanged);
    std::thread engine([&] {
        for (int i = 0; i < 20000; ++i) {
            frontEnd.SetThreadStatus(i % 5, "line " + std::to_string(i));
            frontEnd.SetStatisticsLine("stats " + std::to_string(i));
            if (i % 100 == 0) frontEnd.RefreshMainWindow();
        }
    });
    engine.join();  // finished while the GUI thread delivered nothing
    EXPECT_EQ(statusSpy.count(), 0);

    QTRY_COMPARE(statisticsSpy.count(), 1);
    ASSERT_EQ(statusSpy.count(), 5);
    for (int slot = 0; slot < 5; ++slot) {
        EXPECT_EQ(statusSpy.at(slot).at(0).toInt(), slot);
        EXPECT_EQ(statusSpy.at(slot).at(1).toString().toStdString(),
                  "line " + std::to_string(19995 + slot));
    }
    EXPECT_EQ(statisticsSpy.at(0).at(0).toString().toStdString(), "stats 19999");
    EXPECT_EQ(refreshSpy.count(), 1);
}

TEST(QtFrontEndTest, CallsOnTheGuiThreadArriveAtOnce) {
    QtFrontEnd frontEnd;
    QSignalSpy titleSpy(&frontEnd, &QtFrontEnd::titleChanged);
    frontEnd.UpdateTitle();
    EXPECT_EQ(titleSpy.count(), 1);
}

}  // namespace
}  // namespace kvx::ui::test
