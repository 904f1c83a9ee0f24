// --screenshot: the pictures of the windows come from a real interactive
// update of the sample product, not from texts made up for them.

#include <gtest/gtest.h>

#include "tests/e2e/E2eSupport.h"

namespace su::e2e {
namespace {

uint32_t BigEndian(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The line --screenshot printed for the picture: what its window showed,
// fields separated by " | ".
std::vector<std::string> Shown(const std::string& output, const std::string& file) {
    const size_t at = output.find(file + ": ");
    if (at == std::string::npos) return {};
    const size_t end = output.find('\n', at);
    const std::string line = output.substr(at + file.size() + 2, end - at - file.size() - 2);
    std::vector<std::string> fields;
    for (size_t from = 0;;) {
        const size_t bar = line.find(" | ", from);
        fields.push_back(line.substr(from, bar - from));
        if (bar == std::string::npos) return fields;
        from = bar + 3;
    }
}

TEST(Screenshots, PicturesComeFromARealUpdateOfTheSample) {
    Folder out;
    Folder tmp;
    const std::string pictures = out.File("shots");
    const Finished run = RunProgram({"--screenshot", pictures}, "",
                                    {{"TMPDIR", tmp.Path().string()},
                                     {"QT_QPA_PLATFORM", "offscreen"},
                                     {"XDG_RUNTIME_DIR", out.Path().string()}});
    if (run.Output.find("built without the Qt windows") != std::string::npos) {
        GTEST_SKIP() << "built without the Qt windows";
    }
    ASSERT_EQ(run.Status, 0) << run.Output;

    for (const char* file : {"preface.png", "progress.png", "abort-question.png",
                             "progress-queries.png", "summary.png"}) {
        SCOPED_TRACE(file);
        const std::string png = Bytes(fs::path(pictures) / file);
        ASSERT_GT(png.size(), 2000u);
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        const uint32_t width = BigEndian(png, 16);
        const uint32_t height = BigEndian(png, 20);
        EXPECT_TRUE(width >= 200 && width <= 1200 && height >= 60 && height <= 900)
            << width << " x " << height;
    }

    // The windows showed the run over the sample made in $TMPDIR: its folder
    // in the names, a table and a query of the template at their stages, and
    // the summary of a complete update with its backup and journal.
    const std::string sample = (tmp.Path() / "krx-").string();
    // The template's description in the source tree: "table NAME", "query NAME ...".
    const std::string described = Bytes(fs::path(SU_SOURCE_DIR) / "sample" / "SMP_KRX.txt");
    const std::vector<std::string> preface = Shown(run.Output, "preface.png");
    ASSERT_GE(preface.size(), 3u) << run.Output;
    EXPECT_EQ(preface[1].rfind(sample, 0), 0u) << preface[1];
    EXPECT_NE(preface[1].find("/V2/KRX.MDB"), std::string::npos) << preface[1];

    const std::vector<std::string> tables = Shown(run.Output, "progress.png");
    ASSERT_EQ(tables.size(), 4u) << run.Output;
    EXPECT_EQ(tables[0].rfind("Объект: " + sample, 0), 0u) << tables[0];
    EXPECT_EQ(tables[1], "Обновляются таблицы");
    EXPECT_NE(described.find("\ntable " + tables[2] + "\n"), std::string::npos) << tables[2];

    const std::vector<std::string> queries = Shown(run.Output, "progress-queries.png");
    ASSERT_EQ(queries.size(), 4u) << run.Output;
    EXPECT_NE(described.find("\nquery " + queries[2] + " "), std::string::npos) << queries[2];

    const std::vector<std::string> question = Shown(run.Output, "abort-question.png");
    EXPECT_EQ(question, (std::vector<std::string>{"Обновление структур", "Прервать обновление?"}));

    const std::vector<std::string> summary = Shown(run.Output, "summary.png");
    ASSERT_EQ(summary.size(), 2u) << run.Output;
    for (const char* said : {"/V2/KRX.MDB / обновлена не до конца.", "/V2/KRX.MD~",
                             "сохранено удаленных записей: ", "Журнал обновления: "}) {
        EXPECT_NE(summary[1].find(said), std::string::npos) << said << "\n" << summary[1];
    }

    // The sample went with the run.
    EXPECT_TRUE(fs::is_empty(tmp.Path())) << fs::directory_iterator(tmp.Path())->path();
}

}  // namespace
}  // namespace su::e2e
