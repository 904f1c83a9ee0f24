// The step idiom every procedure uses, and the letter-case helpers that the
// name matching of files, INI files and the registry stands on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/Errors.h"
#include "util/Text.h"

namespace su {
namespace {

TEST(StepRunner, HandlerAnswers) {
    std::vector<std::string> log;
    int failures = 0;
    StepRunner run([&](const EngineError& e) {
        log.push_back("handler " + std::to_string(e.Number()));
        switch (e.Number()) {
            case 3022:
                // The first 3022 makes failures 1 and the step is run again; the second makes it 2
                // and the step is passed over. That is why "two" appears twice in the log.
                return ++failures < 2 ? Resume::Retry : Resume::Next;
            case 3011:
                return Resume::Leave;
            default:
                return Resume::Raise;
        }
    });
    EXPECT_TRUE(run.Step([&] { log.push_back("one"); }));
    EXPECT_FALSE(run.Step([&] {
        log.push_back("two");
        Raise(3022);
    }));  // retried once, then passed over
    // Leave ends the run as a whole: this step returns false, and so does the following one, whose
    // body is not run.
    EXPECT_FALSE(run.Step([&] {
        log.push_back("three");
        Raise(3011);
    }));
    EXPECT_TRUE(run.Leaving());
    EXPECT_FALSE(run.Step([&] { log.push_back("never"); }));
    EXPECT_EQ(log, (std::vector<std::string>{"one", "two", "handler 3022", "two", "handler 3022",
                                             "three", "handler 3011"}));

    // The Raise answer lets the error out of Step to the caller.
    StepRunner raising([](const EngineError&) { return Resume::Raise; });
    EXPECT_THROW(raising.Step([] { Raise(13); }), EngineError);
}

TEST(StepRunner, AbortPassesUnlessCaught) {
    int handled = 0;
    // By default kAbort goes past the handler, even one that would answer Next to anything.
    // Otherwise a procedure that skips failed steps would also skip the user's wish to stop.
    StepRunner passing([&](const EngineError&) {
        ++handled;
        return Resume::Next;
    });
    try {
        passing.Step([] { Raise(kAbort); });
        ADD_FAILURE() << "the abort was swallowed";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.Number(), kAbort);
    }
    EXPECT_EQ(handled, 0);

    // With CatchAbort the same error reaches the handler, whose Next then applies as for any other
    // error: Step returns false and nothing is thrown.
    StepRunner catching(
        [&](const EngineError& e) {
            ++handled;
            EXPECT_EQ(e.Number(), kAbort);
            return Resume::Next;
        },
        StepRunner::CatchAbort);
    EXPECT_FALSE(catching.Step([] { Raise(kAbort); }));
    EXPECT_EQ(handled, 1);
}

TEST(Text, LetterCaseOfBothAlphabets) {
    EXPECT_EQ(UpperCase("c:\\данные\\ёлка.mdb"), "C:\\ДАННЫЕ\\ЁЛКА.MDB");
    EXPECT_EQ(LowerCase("ПРОБА Ё Ї"), "проба ё ї");
    EXPECT_TRUE(EqualsNoCase("Журнал", "ЖУРНАЛ"));
    EXPECT_FALSE(EqualsNoCase("Журнал", "ЖУРНАЛЫ"));
    // The result is an offset in bytes, not in letters: six Cyrillic letters of two bytes, a blank
    // and a bracket make 14.
    EXPECT_EQ(FindNoCase("Раздел [QUERIES krx]", "queries KRX"), std::string("Раздел [").size());
    EXPECT_TRUE(StartsWithNoCase("hkey_current_user\\x", "HKEY_CURRENT_USER"));
    // Bytes that are not UTF-8 stay as they are.
    EXPECT_EQ(UpperCase("a\xff"
                        "b"),
              "A\xff"
              "B");
    // CF opens a two-byte sequence, but F0 is not a continuation byte, so the text is refused.
    EXPECT_FALSE(IsValidUtf8("\xcf\xf0\xe8"));
    // Length and Left count characters: the word has 6 bytes but 3 letters, and a cut after 2
    // keeps 4 bytes without splitting a letter.
    EXPECT_EQ(Utf8Length("жук"), 3u);
    EXPECT_EQ(Utf8Left("жук", 2), "жу");
    EXPECT_EQ(Trim("  a b  "), "a b");
    // TrimSpace also takes off tabs and line ends, not just blanks.
    EXPECT_EQ(TrimSpace("\t a \r\n"), "a");
}

}  // namespace
}  // namespace su
