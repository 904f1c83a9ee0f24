// The preface dialog under the offscreen platform.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "tests/support/Fixture.h"
#include "tests/ui/qt/QtApp.h"
#include "ui/Preface.h"
#include "ui/ScriptedUi.h"
#include "ui/qt/FPreface.h"
#include "ui/qt/QtUi.h"
#include "ui/qt/Twips.h"
#include "util/RunSettings.h"

namespace su::ui::qt {
namespace {

// Works on a dialog that is already filled and shown. Members are destroyed in reverse order, so
// the dialog goes before the folder its names point into, and the application, held by reference,
// outlives both.
class FPrefaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        templateName = dir.File("SMP_WORK.MDB");
        std::ofstream(templateName) << "x";
        workName = dir.File("WORK.MDB");
        dialog.Data.WorkName = workName;
        dialog.Data.TemplateName = templateName;
        // Load copies Data into the widgets, so the names have to be set before it; a name put
        // into Data later would not reach the text boxes.
        dialog.Load();
        dialog.show();
    }

    // First, so the application exists before the dialog is made.
    QApplication& app = test::App();
    su::test::TempDir dir;
    std::string templateName;
    std::string workName;
    FPreface dialog;
};

TEST_F(FPrefaceTest, LoadShowsTheProperties) {
    EXPECT_EQ(dialog.windowTitle().toStdString(), PrefaceCaption());
    EXPECT_EQ(dialog.TextFileName(0)->text().toStdString(), workName);
    EXPECT_EQ(dialog.TextFileName(1)->text().toStdString(), templateName);
    // The working name comes up selected, so typing replaces it at once.
    EXPECT_EQ(dialog.TextFileName(0)->selectedText(), dialog.TextFileName(0)->text());
    // The fixture sets just the two names, so these ticks are the values Data starts with: backup
    // and repair on, refresh off.
    EXPECT_TRUE(dialog.ChkBackup()->isChecked());
    EXPECT_TRUE(dialog.ChkRepair()->isChecked());
    EXPECT_FALSE(dialog.ChkRefresh()->isChecked());
    EXPECT_FALSE(dialog.Data.IsOK);
}

TEST_F(FPrefaceTest, UpdateTakesTrimmedNamesAndTheTicks) {
    // Takes the place of the real message box. Should a check refuse the names, the message is
    // recorded here instead of opening a window that waits for a click.
    ScriptedUi user;
    dialog.TextFileName(0)->setText(QString::fromStdString("  " + workName + "  "));
    dialog.TextFileName(1)->setText(QString::fromStdString(" " + templateName));
    // Two ticks are changed in opposite directions and the third is left alone, so a mix-up
    // between the fields would show.
    dialog.ChkBackup()->setChecked(false);
    dialog.ChkRefresh()->setChecked(true);
    QTest::mouseClick(dialog.CmdUpdate(), Qt::LeftButton);
    EXPECT_TRUE(user.Messages.empty());
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(dialog.Data.IsOK);
    EXPECT_EQ(dialog.Data.WorkName, workName);
    EXPECT_EQ(dialog.Data.TemplateName, templateName);
    EXPECT_FALSE(dialog.Data.IsBackup);
    EXPECT_TRUE(dialog.Data.IsRepair);
    EXPECT_TRUE(dialog.Data.IsRefresh);
}

TEST_F(FPrefaceTest, FailedChecksKeepTheDialogOpen) {
    const std::string missing = dir.File("NONE.MDB");
    const struct {
        std::string work;
        std::string templ;
        std::string message;
    } rows[] = {
        {workName, missing, "Файл не найден: " + missing},
        {workName, "", "Файл не найден: "},
        {dir.File("smp_work.mdb"), templateName, "Обновляемая база и образец не должны совпадать"},
    };
    for (const auto& row : rows) {
        // A new ScriptedUi for each row, so the recorded texts hold this row's message and nothing
        // from the one before.
        ScriptedUi user;
        user.Answer(kOK);
        dialog.TextFileName(0)->setText(QString::fromStdString(row.work));
        dialog.TextFileName(1)->setText(QString::fromStdString(row.templ));
        dialog.CmdUpdateClick();
        EXPECT_EQ(user.MessageTexts(), std::vector<std::string>{row.message});
        // A refused update leaves the dialog up with its text, ready for correction; the next row
        // goes on in the same dialog.
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_FALSE(dialog.Data.IsOK);
    }
}

TEST_F(FPrefaceTest, EnterUpdatesEscLeaves) {
    ScriptedUi user;
    EXPECT_TRUE(dialog.CmdUpdate()->isDefault());
    // Esc hides the dialog and leaves IsOK false, which is how a caller tells leaving from
    // confirming.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.Data.IsOK);

    // Data still holds the names after Esc, so Load can fill the dialog again for the second half
    // of the test.
    dialog.Load();
    dialog.show();
    // Return reaches CmdUpdate because it is the default button. The names are valid, so the
    // dialog closes with IsOK set.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(dialog.Data.IsOK);
}

TEST_F(FPrefaceTest, LosingTheFocusSelectsTheWholeName) {
    dialog.activateWindow();
    QLineEdit* box = dialog.TextFileName(1);
    box->setFocus();
    box->setText("C:\\DATA\\SMP.MDB");
    // Moving the cursor clears any selection, so the one found at the end must come from losing
    // the focus.
    box->setCursorPosition(3);
    EXPECT_TRUE(box->selectedText().isEmpty());
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    // The event is sent straight to the box, so the test does not depend on the platform really
    // moving the focus.
    QApplication::sendEvent(box, &out);
    EXPECT_EQ(box->selectedText(), "C:\\DATA\\SMP.MDB");
}

// Plays the user at the next file dialog.
void InNextFileDialog(std::function<void(QFileDialog*)> act, QString* title = nullptr) {
    // Queued before the browse button is used, since the file dialog blocks its caller until it is
    // closed. act and the title pointer are copied, but what they refer to must live until the
    // dialog has gone.
    QTimer::singleShot(0, [=] {
        auto* fileDialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(fileDialog, nullptr);
        if (title) *title = fileDialog->windowTitle();
        act(fileDialog);
    });
}

TEST_F(FPrefaceTest, CancelledBrowseKeepsTheText) {
    QString title;
    InNextFileDialog([](QFileDialog* d) { d->reject(); }, &title);
    // Index 1 is the template and 0 the working database; the two dialogs differ in their titles.
    dialog.CmdBrowseClick(1);
    EXPECT_EQ(title, "Выбрать базу-образец");
    EXPECT_EQ(dialog.TextFileName(1)->text().toStdString(), templateName);
}

TEST_F(FPrefaceTest, BrowsePutsTheChosenFullName) {
    const std::string other = dir.File("OTHER.MDB");
    std::ofstream(other) << "x";
    QString title;
    QStringList filters;
    InNextFileDialog(
        [&](QFileDialog* d) {
            filters = d->nameFilters();
            d->selectFile(QString::fromStdString(other));
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(d, "accept");
        },
        &title);
    dialog.CmdBrowseClick(0);
    EXPECT_EQ(title, "Выбрать базу для обновления");
    EXPECT_EQ(filters, (QStringList{"Базы данных(*.mdb)", "Все файлы(*.*)"}));
    EXPECT_EQ(dialog.TextFileName(0)->text().toStdString(), other);
}

TEST(QtFileFilterTest, PlatformFilterInQtForm) {
    // The input is a chain of caption and pattern pairs separated by bars. Qt reads the patterns
    // from the brackets and separates entries by two semicolons, so a caption that already carries
    // its pattern is used as it is.
    EXPECT_EQ(QtFileFilter("Базы данных(*.mdb)|*.mdb|Все файлы(*.*)|*.*"),
              "Базы данных(*.mdb);;Все файлы(*.*)");
    // Here the caption has no brackets, so the patterns are added in them, with the semicolon
    // turned into the blank that Qt expects.
    EXPECT_EQ(QtFileFilter("Text|*.txt;*.ini"), "Text (*.txt *.ini)");
}

TEST_F(FPrefaceTest, LayoutFromTwips) {
    // At 96 dpi a pixel is 15 twips, so the width of 410 pixels is 6150 twips; other resolutions
    // give other numbers.
    if (ScreenDpi() != 96.0) GTEST_SKIP() << "layout pixels are checked at 96 dpi";
    EXPECT_EQ(dialog.size(), QSize(410, 240));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "fixed size";
    EXPECT_EQ(dialog.Frame1(0)->geometry(), QRect(10, 14, 390, 51));
    EXPECT_EQ(dialog.Frame1(1)->geometry(), QRect(10, 72, 390, 51));
    // geometry() counts from the parent widget, so this and the browse button are places inside
    // Frame1(1), not in the dialog.
    EXPECT_EQ(dialog.TextFileName(1)->geometry(), QRect(14, 19, 292, 20));
    EXPECT_EQ(dialog.CmdBrowse(1)->geometry(), QRect(315, 18, 64, 23));
    EXPECT_EQ(dialog.ChkBackup()->geometry(), QRect(22, 132, 367, 14));
    EXPECT_EQ(dialog.ChkRepair()->geometry(), QRect(22, 153, 367, 14));
    EXPECT_EQ(dialog.ChkRefresh()->geometry(), QRect(22, 176, 367, 14));
    EXPECT_EQ(dialog.CmdUpdate()->geometry(), QRect(55, 198, 118, 34));
    EXPECT_EQ(dialog.CmdExit()->geometry(), QRect(224, 198, 118, 34));
    EXPECT_EQ(dialog.Frame1(0)->title(), " РАБОЧАЯ БАЗА ");
    // The ampersand marks the letter used with Alt and is not shown itself.
    EXPECT_EQ(dialog.CmdBrowse(0)->text(), "О&бзор...");
    EXPECT_EQ(dialog.CmdExit()->text(), "В&ыход");
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);
}

// ShowPreface over the Qt dialog: leaving it changes nothing.
TEST(QtPrefaceTest, LeavingGivesFalseAndKeepsTheNames) {
    test::App();
    QtUi qtUi;
    SetUi(&qtUi);
    // Leaves once by the exit button and once by the title bar; both must count as not confirmed.
    for (bool byTitleBar : {false, true}) {
        QTimer::singleShot(0, [byTitleBar] {
            // ShowPreface gives no pointer to its dialog, so it is looked up among the top-level
            // windows. Those of other types and hidden ones are passed over.
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* preface = qobject_cast<FPreface*>(w);
                if (preface == nullptr || !preface->isVisible()) continue;
                preface->TextFileName(0)->setText("changed");
                if (byTitleBar) {
                    preface->close();
                } else {
                    QTest::mouseClick(preface->CmdExit(), Qt::LeftButton);
                }
            }
        });
        std::string work = "A.MDB";
        std::string templ = "SMP_A.MDB";
        // Raised in each round, so the false found afterwards shows that ShowPreface resets the
        // option even when the dialog is left.
        Settings().IsRefresh = true;
        EXPECT_FALSE(ShowPreface(work, templ));
        EXPECT_EQ(work, "A.MDB");
        EXPECT_EQ(templ, "SMP_A.MDB");
        EXPECT_FALSE(Settings().IsRefresh);
    }
    // The installed Ui is a pointer to the local qtUi, so it is removed before that object is
    // destroyed.
    SetUi(nullptr);
}

// The file dialog's own texts come from Qt's Russian translations.
TEST(QtTranslations, FileDialogSpeaksRussian) {
    // Without a translation, translate() returns the English source text, so the check below would
    // fail without naming the cause.
    ASSERT_TRUE(InstallTranslations(test::App())) << "qt6-translations-l10n missing";
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Перейти к:"));
}

}  // namespace
}  // namespace su::ui::qt
