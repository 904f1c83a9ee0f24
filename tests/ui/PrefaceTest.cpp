// What the preface's buttons do, whatever form shows it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/Fixture.h"
#include "ui/Preface.h"
#include "ui/ScriptedUi.h"
#include "util/RunSettings.h"
#include "util/Text.h"

namespace su::ui {
namespace {

// SetUp leaves a real file under the template's name, because the checks ask what lies there. One
// byte is enough: the accepted rows of UpdateChecks show that its content is not read as a
// database at this point. user stands in for the person at the screen, recording messages and
// giving the answers queued for them.
class PrefaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        templateName = dir.File("SMP_WORK.MDB");
        std::ofstream(templateName) << "x";
    }
    test::TempDir dir;
    std::string templateName;
    ScriptedUi user;
};

TEST_F(PrefaceTest, UpdateChecks) {
    const std::string missing = dir.File("NONE.MDB");
    // Under the template's name a FIFO (never opened, so nothing blocks), a
    // folder, a link to nothing: each said for what it is.
    const std::string fifo = dir.File("FIFO.MDB");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string folder = dir.File("FOLDER.MDB");
    std::filesystem::create_directory(folder);
    const std::string link = dir.File("LINK.MDB");
    // The target is never created, so the link itself exists but leads nowhere. The message
    // expected for it names both the link and the target.
    std::filesystem::create_symlink(missing, link);
    // A template under a name the run writes itself would be lost.
    const std::string underBackup = dir.File("WORK.MD~"), underTransfer = dir.File("~NEW.MDB");
    // Both files have to exist, or the check for a missing file would answer before the one for
    // reserved names. The rows pair them with WORK.MDB and work.mdb in the same folder, so letter
    // case does not hide the clash.
    std::ofstream(underBackup) << "x";
    std::ofstream(underTransfer) << "x";
    const auto wouldBeLost = [](const std::string& name) {
        return "Образец " + name +
               " лежит под именем, которое обновление дает резервной копии или временному файлу "
               "обновляемой базы, и был бы затерт.\n\nПереименуйте образец или перенесите его в "
               "другую папку и запустите обновление снова";
    };
    // Names are trimmed and then compared without regard to case: smp_work.mdb clashes with
    // SMP_WORK.MDB, and so does the template's own name padded with blanks. An empty template name
    // is reported as not found, with nothing after the colon.
    const struct {
        std::string work;
        std::string templ;
        std::string message;  // empty: accepted without a message
    } rows[] = {
        {dir.File("WORK.MDB"), "", "Файл не найден: "},
        {dir.File("WORK.MDB"), missing, "Файл не найден: " + missing},
        {dir.File("WORK.MDB"), "  " + missing + " ", "Файл не найден: " + missing},
        {dir.File("WORK.MDB"), fifo, "Файл " + fifo + " не является базой данных либо поврежден"},
        {dir.File("WORK.MDB"), folder,
         "Файл " + folder + " не является базой данных либо поврежден"},
        {dir.File("WORK.MDB"), link,
         "Файл " + link + " является символической ссылкой на отсутствующий файл " + missing +
             ".\n\nПроверьте, доступен ли этот файл (например, подключен ли сетевой диск), и "
             "запустите обновление снова"},
        {dir.File("smp_work.mdb"), templateName, "Обновляемая база и образец не должны совпадать"},
        {"  " + templateName, templateName + "  ",
         "Обновляемая база и образец не должны совпадать"},
        {dir.File("WORK.MDB"), underBackup, wouldBeLost(underBackup)},
        {dir.File("work.mdb"), underTransfer, wouldBeLost(underTransfer)},
        {dir.File("WORK.MDB"), templateName, ""},  // a missing working database is accepted
        {" " + dir.File("WORK.MDB") + "  ", "  " + templateName, ""},
    };
    for (const auto& row : rows) {
        // One ScriptedUi serves all rows, so the messages of the row before are dropped; otherwise
        // the size check below would count them too.
        user.Messages.clear();
        // An answer is queued just for the rows that expect a box. An accepted row must finish
        // without asking anything.
        if (!row.message.empty()) user.Answer(kOK);
        PrefaceData data{row.work, row.templ, false, true, true, false};
        const bool accepted = PrefaceUpdateClicked(data);
        EXPECT_EQ(accepted, row.message.empty()) << row.work << " | " << row.templ;
        EXPECT_EQ(data.IsOK, accepted);
        // The trimmed names are written back even when the update is refused, so a caller sees the
        // cleaned text in both cases.
        EXPECT_EQ(data.WorkName, Trim(row.work));
        EXPECT_EQ(data.TemplateName, Trim(row.templ));
        if (row.message.empty()) {
            EXPECT_TRUE(user.Messages.empty());
        } else {
            // ASSERT rather than EXPECT, because the lines below index the first message.
            ASSERT_EQ(user.Messages.size(), 1u);
            EXPECT_EQ(user.Messages[0].Text, row.message);
            EXPECT_EQ(user.Messages[0].ButtonSet, Buttons::OK);
            EXPECT_EQ(user.Messages[0].IconKind, Icon::Exclamation);
        }
    }
}

TEST_F(PrefaceTest, ConfirmedDialogHandsBackNamesAndOptions) {
    // Both values are the opposite of what the dialog must open with. The checks in OnPreface
    // therefore prove that ShowPreface sets backup on and refresh off itself instead of passing on
    // the old settings.
    Settings().IsBackup = false;
    Settings().IsRefresh = true;
    // Plays the user while ShowPreface waits: it first checks what the dialog was opened with,
    // then edits the data. Setting IsOK is what turns the edits into a confirmed choice;
    // LeftDialogChangesNothing makes edits without it.
    user.OnPreface = [&](PrefaceData& data) {
        EXPECT_EQ(data.WorkName, "A.MDB");
        EXPECT_TRUE(data.IsBackup);
        EXPECT_TRUE(data.IsRepair);
        EXPECT_FALSE(data.IsRefresh) << "every interactive run opens with method 2 off";
        EXPECT_FALSE(data.IsOK);
        data.WorkName = "B.MDB";
        data.TemplateName = templateName;
        data.IsBackup = false;
        data.IsRepair = false;
        data.IsRefresh = true;
        data.IsOK = true;
    };
    std::string work = "A.MDB";
    std::string templ = "SMP_A.MDB";
    EXPECT_TRUE(ShowPreface(work, templ));
    EXPECT_EQ(work, "B.MDB");
    EXPECT_EQ(templ, templateName);
    EXPECT_FALSE(Settings().IsBackup);
    EXPECT_FALSE(Settings().IsRepair);
    EXPECT_TRUE(Settings().IsRefresh);
}

TEST_F(PrefaceTest, LeftDialogChangesNothing) {
    Settings().IsRefresh = true;
    // IsOK stays false here, so the edited name and the cleared backup tick must both be dropped.
    user.OnPreface = [](PrefaceData& data) {
        data.WorkName = "changed";
        data.IsBackup = false;
    };
    std::string work = "A.MDB";
    std::string templ = "SMP_A.MDB";
    EXPECT_FALSE(ShowPreface(work, templ));
    EXPECT_EQ(work, "A.MDB");
    EXPECT_EQ(templ, "SMP_A.MDB");
    // The settings end at the values the dialog opens with, not at those from before the call:
    // IsRefresh was true and is now false. What is discarded is the user's edit, so IsBackup
    // remains true.
    EXPECT_TRUE(Settings().IsBackup);
    EXPECT_TRUE(Settings().IsRepair);
    EXPECT_FALSE(Settings().IsRefresh);
}

// The minor number is padded to two digits, so 5 gives 2.05 and cannot be taken for 2.5, while 12
// is printed as it is. Without arguments the caption uses the version the program was built with.
TEST(PrefaceCaptionTest, VersionWithTwoDigitMinor) {
    EXPECT_EQ(PrefaceCaption(2, 5), "Обновление структур  (версия 2.05)");
    EXPECT_EQ(PrefaceCaption(3, 12), "Обновление структур  (версия 3.12)");
    EXPECT_EQ(PrefaceCaption(), PrefaceCaption(SU_VERSION_MAJOR, SU_VERSION_MINOR));
}

}  // namespace
}  // namespace su::ui
