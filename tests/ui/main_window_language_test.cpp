// With the German language file every label, tip and button picture of the window changes.
#include <QLabel>
#include <QPushButton>

#include "texts/language_files.h"
#include "ui/pictures.h"
#include "window_fixture.h"

namespace kvx::ui::test {
namespace {

// Switches an open window from English to German and compares what it shows with the text tables.
// The test photographs two buttons in English, applies the language, refreshes the window and then
// checks tips, labels and pictures. Tips and labels are checked twice, against the current table
// and against the built-in one, because a slot left untranslated would pass the first check alone.
// The language is shared state, so the teardown puts it back for later tests.
class WindowLanguageTest : public WindowTest {
protected:
    void TearDown() override {
        // Has to come before the reset, since it takes its entry from the list that German()
        // filled.
        ApplyLanguage(Languages().front());
        ResetLanguageState();
        WindowTest::TearDown();
    }

    // The result points into Languages() and holds only as long as that list is unchanged. It is
    // null if no entry is called Deutsch.
    const LanguageEntry* German() {
        Languages() = ScanLanguages(KVX_BUILD_LOCALE_DIR "/");
        for (const LanguageEntry& e : Languages()) {
            if (e.languageName == "Deutsch") return &e;
        }
        return nullptr;
    }

    // Both this and Expected() end in ARGB32, because images of different formats do not compare
    // equal.
    QImage ButtonImage(int id) {
        return Control<QPushButton>(id)->icon().pixmap(kButtonPictureSize).toImage().convertToFormat(
            QImage::Format_ARGB32);
    }
    // Goes through a pixmap as the button's icon does, and tints with the window's own button
    // colour, so that only the picture can make a difference.
    QImage Expected(const LanguagePicture& picture, int builtin) {
        return QPixmap::fromImage(TintToButtonFace(LoadButtonPicture(picture, builtin),
                                                   window->palette().color(QPalette::Button)))
            .toImage()
            .convertToFormat(QImage::Format_ARGB32);
    }
};

TEST_F(WindowLanguageTest, GermanRelabelsEveryTextAndButtonPicture) {
    const LanguageEntry* german = German();
    ASSERT_NE(german, nullptr) << "the shipped German file in " KVX_BUILD_LOCALE_DIR;
    Open();
    const QImage englishStart = ButtonImage(1009), englishExit = ButtonImage(1);

    SetCurrentLanguage(*german);
    ASSERT_TRUE(ApplyLanguage(*german));
    window->Refresh(true);  // as after the preferences dialog

    // Pairs a control's id with its slot in the text table. Two controls may share a slot, as 1080
    // and 1084 share 388.
    struct Text {
        int id;
        int slot;
    };
    const Text tips[] = {
        {1000, 9},   {1002, 10},  {1007, 11},   {1008, 12},  {1018, 15},  {1019, 16},  {1003, 17},
        {1055, 18},  {1004, 19},  {1005, 20},   {1006, 21},  {1010, 22},  {1011, 23},  {1067, 24},
        {1, 26},     {1001, 41},  {1079, 103},  {1110, 299}, {1089, 309}, {1012, 311}, {1013, 96},
        {1080, 388}, {1084, 388}, {1056, 389},  {1062, 389}, {1164, 396}, {1051, 3},   {1052, 4},
        {1053, 5},   {1058, 6},   {1059, 7},    {1025, 8},   {1031, 13},  {1032, 14},  {1107, 295},
        {1108, 296}, {1109, 312}, {1009, 0},
    };
    for (const Text& t : tips) {
        const std::string shown = Control(t.id)->toolTip().toStdString();
        EXPECT_EQ(shown, UiText(t.slot)) << "tip of " << t.id;
        EXPECT_NE(shown, BuiltinUiText(t.slot)) << "tip of " << t.id << " still English";
    }
    const Text labels[] = {{1086, 233}, {1091, 95},  {1087, 234}, {1088, 237},
                           {1099, 298}, {1090, 310}, {1019, 102}};
    for (const Text& t : labels) {
        const std::string shown = Shown(t.id).toStdString();
        EXPECT_EQ(shown, UiText(t.slot)) << "label " << t.id;
        EXPECT_NE(shown, BuiltinUiText(t.slot)) << "label " << t.id << " still English";
    }
    for (const Text& t : {Text{1008, 235}, Text{1164, 395}}) {
        EXPECT_EQ(Shown(t.id).toStdString(), UiText(t.slot));
        EXPECT_NE(UiText(t.slot), BuiltinUiText(t.slot)) << t.id;
    }
    // Compares the first eight characters only, the length of "Site URL", whatever follows them in
    // the label.
    EXPECT_NE(Shown(1085).toStdString().substr(0, 8), "Site URL");
    EXPECT_EQ(Control(1000)->accessibleName(), Shown(1085));

    EXPECT_TRUE(german->startPicture.IsFile());
    EXPECT_EQ(ButtonImage(1009), Expected(german->startPicture, kStartPictureResource));
    EXPECT_EQ(ButtonImage(1), Expected(german->closePicture, kClosePictureResource));
    // Guards against a switch that leaves the English pictures in place.
    EXPECT_NE(ButtonImage(1009), englishStart);
    EXPECT_NE(ButtonImage(1), englishExit);
}

}  // namespace
}  // namespace kvx::ui::test
