// Faults the update must survive: the process killed at any moment, and a
// disk that fills up during the run.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "tests/e2e/E2eSupport.h"

namespace su::e2e {
namespace {

using namespace std::chrono_literals;

const Snapshot& Release(const std::string& name) {
    static std::map<std::string, Snapshot> cache;
    auto it = cache.find(name);
    if (it == cache.end())
        it = cache
                 .emplace(name, ReadSnapshot((SampleFolder() / name / "KRX.MDB").string(),
                                             TemplateFile()))
                 .first;
    return it->second;
}

bool LongTests() {
    const char* v = std::getenv("SU_LONG_TESTS");
    return v != nullptr && std::string(v) == "1";
}

// SIGKILL at random moments of updates of the three releases (a handful of
// runs here, 50 with SU_LONG_TESTS=1; SU_SEED repeats a sequence). After
// each kill the working database opens, passes SQLite's integrity check and
// holds every record that the update would keep; then a normal run completes
// the update.
TEST(Kill, UpdateKilledAtRandomMomentsLosesNothingAndCompletesLater) {
    const int runs = LongTests() ? 50 : 3;
    const char* seedText = std::getenv("SU_SEED");
    const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : 7;
    std::mt19937 random(seed);
    const std::vector<std::string> releases = {"V1", "V2", "V3"};

    // How long a whole run takes, to spread the kills over it.
    std::map<std::string, double> seconds;
    for (const std::string& r : releases) {
        Folder f;
        fs::copy_file(SampleFolder() / r / "KRX.MDB", f.Path() / "KRX.MDB");
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(
            RunProgram(UpdateArguments(f.File("KRX.MDB"), TemplateFile()), "", SampleIni()).Status,
            kReleaseUpdateStatus);
        seconds[r] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        (void)Release(r);
    }

    for (int i = 0; i < runs; ++i) {
        const std::string release = releases[static_cast<size_t>(i) % releases.size()];
        const double at = std::uniform_real_distribution<double>(0.0, seconds[release])(random);
        SCOPED_TRACE("run " + std::to_string(i) + " (seed " + std::to_string(seed) +
                     "): " + release + " killed after " + std::to_string(at) + " s");
        Folder folder;
        const std::string work = folder.File("KRX.MDB");
        fs::copy_file(SampleFolder() / release / "KRX.MDB", work);
        {
            Child child(UpdateArguments(work, TemplateFile()), SampleIni());
            child.CloseInput();
            std::this_thread::sleep_for(std::chrono::duration<double>(at));
            child.Signal(SIGKILL);
            (void)child.Wait();
        }
        const std::string report = IntegrityReport(work);
        if (report == "ok") {
            EXPECT_EQ(CheckRecords(Release(release), ReadSnapshot(work, TemplateFile()),
                                   TemplateFile(), false),
                      "");
        } else {
            // Only the backup may then hold the data, whole.
            ADD_FAILURE() << "working database after the kill: " << report;
            const std::string backup = folder.File("KRX.MD~");
            ASSERT_EQ(IntegrityReport(backup), "ok");
            EXPECT_EQ(CheckRecords(Release(release), ReadSnapshot(backup, TemplateFile()),
                                   TemplateFile(), false),
                      "");
            continue;
        }
        const Finished completing =
            RunProgram(UpdateArguments(work, TemplateFile()), "", SampleIni());
        // Whether the killed run had carried the release's values over decides
        // whether this one counts them.
        EXPECT_TRUE(completing.Status == 0 || completing.Status == kReleaseUpdateStatus)
            << completing.Output;
        EXPECT_EQ(DescribeComparable(work, TemplateFile()), Describe(TemplateFile()));
        EXPECT_EQ(CheckRecords(Release(release), ReadSnapshot(work, TemplateFile()), TemplateFile(),
                               true),
                  "");
        if (HasFatalFailure()) return;
    }
}

// A small file system of its own (tmpfs; skipped where mounting is not
// allowed), with room for the working database and a little (the backup copy
// fails) or for the backup too (the repair fails): the error report comes,
// the run fails, and the working database is whole.
class FullDisk : public ::testing::TestWithParam<double> {};

TEST_P(FullDisk, ErrorReportAndNoDamagedFile) {
    Folder mountPoint;
    const fs::path source = SampleFolder() / "V3" / "KRX.MDB";
    const auto size = static_cast<long>(static_cast<double>(fs::file_size(source)) * GetParam());
    const Finished mounted = [&] {
        Child m({"-t", "tmpfs", "-o", "size=" + std::to_string(size / 1024 + 64) + "k", "tmpfs",
                 mountPoint.Path().string()},
                {}, false, "mount");
        m.CloseInput();
        return m.Wait();
    }();
    if (mounted.Status != 0) GTEST_SKIP() << "mount not permitted here: " << mounted.Output;
    struct Unmount {
        std::string Path;
        ~Unmount() {
            Child u({Path}, {}, false, "umount");
            u.CloseInput();
            (void)u.Wait();
        }
    } unmount{mountPoint.Path().string()};

    const std::string work = (mountPoint.Path() / "KRX.MDB").string();
    fs::copy_file(source, work);
    const Finished run = RunProgram(UpdateArguments(work, TemplateFile()), "", SampleIni());
    EXPECT_EQ(run.Status, 2) << run.Output;
    EXPECT_NE(run.Output.find("Выбрано:"), std::string::npos) << "an error report expected:\n"
                                                              << run.Output;
    EXPECT_NE(run.Output.find("обновить не удалось."), std::string::npos) << run.Output;
    EXPECT_EQ(IntegrityReport(work), "ok");
    EXPECT_EQ(
        CheckRecords(Release("V3"), ReadSnapshot(work, TemplateFile()), TemplateFile(), false), "");
    for (const auto& entry : fs::directory_iterator(mountPoint.Path()))
        // The journal stays, by design, and so does the mark of a run that
        // did not go through, for the next run to keep this backup.
        if (entry.path().filename() != "KRX.MDB" && entry.path().filename() != "KRX.MD~" &&
            entry.path().filename() != "KRX.LOG" &&
            entry.path().filename() != ".KRX.MD~.unfinished")
            ADD_FAILURE() << "left behind: " << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Room, FullDisk, ::testing::Values(1.3, 2.3));

}  // namespace
}  // namespace su::e2e
