// structupdate: brings the structure of a product's working database up to
// date with its template database.
//
// Two command-line forms, freely mixed:
//   the system's own:  /W<working file> /T<template file> /AUTO
//   long options:      --work FILE --template FILE --auto --console ...
// Every argument that does not begin with "--" (and is not the value of a
// long option) is joined with single blanks into the text that the "/"
// grammar reads, so "structupdate --console /WC:\DATA\WORK /AUTO" works.
//
// Exit status: 0 updated or created completely, 1 updated but not completely,
// 2 failed (or a bad command line), 3 left at the preface dialog, 4 stopped by
// the user from an error report.

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/MainModule.h"
#include "app/SampleProduct.h"
#include "db/Describe.h"
#include "db/Engine.h"
#include "ui/ConsoleUi.h"
#include "ui/UserInterface.h"
#include "util/Errors.h"

#if defined(SU_HAVE_QT) && __has_include(<QApplication>)
#include <QApplication>

#include "ui/qt/QtUi.h"
#include "ui/qt/Screenshots.h"
#define SU_WITH_QT 1
#endif

namespace {

constexpr const char* kSyntax =
    "\nThe system's own options may be given as well, each introduced by \"/\":\n"
    "  /W<file>   the working database (no blank after W)\n"
    "  /T<file>   the template database\n"
    "  /AUTO      unattended run: backup and repair on, method 2 off\n"
    "Names without an extension get .MDB. Without both names the installed\n"
    "product is looked up (setup.ini beside the program, the registry, garnel.ini).\n"
    "\nExit status: 0 done completely, 1 not completely, 2 failed,\n"
    "3 left at the preface dialog, 4 stopped from an error report.\n";

// Splits the arguments: long options with their values for CLI11, the rest
// for the "/" grammar.
void SplitArguments(int argc, char** argv, std::vector<std::string>& longOptions,
                    std::string& argumentText) {
    static const std::set<std::string> kWithValue = {"--work", "--template", "--describe",
                                                     "--screenshot", "--make-sample"};
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--", 0) == 0) {
            longOptions.push_back(argument);
            if (kWithValue.count(argument) != 0 && i + 1 < argc)
                longOptions.emplace_back(argv[++i]);
            continue;
        }
        if (!argumentText.empty()) argumentText += ' ';
        argumentText += argument;
    }
}

int Describe(const std::string& fileName) {
    try {
        const su::db::Database db = su::db::DBEngine::OpenDatabase(fileName, false, true);
        std::cout << su::db::DescribeDatabase(db);
        return 0;
    } catch (const su::EngineError& e) {
        std::cerr << "structupdate: " << fileName << ": " << e.Description() << " (" << e.Number()
                  << ")\n";
        return su::app::kExitFailed;
    }
}

int MakeSample(const std::string& folder) {
    try {
        su::app::MakeSampleProduct(folder, su::app::SampleSourceFolder());
        std::cout << "sample product written to " << folder << ": SMP_KRX.MDB, TARVIS.INI, "
                  << "V1/KRX.MDB, V2/KRX.MDB, V3/KRX.MDB\n";
        return 0;
    } catch (const su::EngineError& e) {
        std::cerr << "structupdate: " << e.Description() << " (" << e.Number() << ")\n";
    } catch (const std::exception& e) {
        std::cerr << "structupdate: " << e.what() << '\n';
    }
    return su::app::kExitFailed;
}

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

int RunWith(su::ui::UserInterface& ui, const std::string& argumentText,
            const su::app::LongOptions& options) {
    su::ui::SetUi(&ui);
    const int status = su::app::Main(argumentText, options);
    su::ui::SetUi(nullptr);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> longOptions;
    std::string argumentText;
    SplitArguments(argc, argv, longOptions, argumentText);

    CLI::App cli{"Brings the structure of a working database up to date with its template.",
                 "structupdate"};
    cli.footer(kSyntax);
    std::string work;
    std::string templateName;
    std::string describe;
    std::string screenshot;
    std::string sampleFolder;
    bool autoRun = false;
    bool console = false;
    bool version = false;
    cli.add_option("--work", work, "the working database");
    cli.add_option("--template", templateName, "the template database");
    cli.add_flag("--auto", autoRun, "unattended run (as /AUTO)");
    cli.add_flag("--console", console, "use the console even when a display is available");
    cli.add_flag("--version", version, "print the version and exit");
    cli.add_option("--describe", describe, "print the structure of a database file and exit");
    cli.add_option("--screenshot", screenshot,
                   "write pictures of the windows into a folder and exit");
    cli.add_option("--make-sample", sampleFolder,
                   "build the sample product's databases and TARVIS.INI into a folder and exit");

    std::vector<std::string> reversed(longOptions.rbegin(), longOptions.rend());
    try {
        cli.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        return cli.exit(e);
    } catch (const CLI::ParseError& e) {
        cli.exit(e);
        return su::app::kExitFailed;
    }

    if (version) {
        std::cout << "structupdate " << SU_VERSION_TEXT << '\n';
        return 0;
    }
    if (!describe.empty()) return Describe(describe);
    if (!sampleFolder.empty()) return MakeSample(sampleFolder);
    if (!screenshot.empty()) {
#ifdef SU_WITH_QT
        return su::ui::qt::WriteScreenshots(screenshot);
#else
        std::cerr << "structupdate: built without the Qt windows; no screenshots\n";
        return su::app::kExitFailed;
#endif
    }

    su::app::LongOptions options;
    if (cli.count("--work") != 0) options.WorkName = work;
    if (cli.count("--template") != 0) options.TemplateName = templateName;
    options.Auto = autoRun;

    const bool haveDisplay = IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY");
#ifdef SU_WITH_QT
    if (!console && haveDisplay) {
        QApplication application(argc, argv);
        su::ui::qt::QtUi ui;
        return RunWith(ui, argumentText, options);
    }
#else
    (void)haveDisplay;
#endif
    su::ui::ConsoleUi ui;
    return RunWith(ui, argumentText, options);
}
