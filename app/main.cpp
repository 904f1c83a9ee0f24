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
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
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
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>

#include "ui/qt/QtUi.h"
#include "ui/qt/Screenshots.h"
#define SU_WITH_QT 1
#endif

namespace {

// The help text is written out here: CLI11 lines up its columns by bytes, and
// Russian words take two bytes a letter.
constexpr const char* kHelp =
    "Обновляет структуру рабочей базы данных по базе-образцу.\n"
    "Запуск: structupdate [ПАРАМЕТРЫ] [/W<файл>] [/T<файл>] [/AUTO]\n"
    "\n"
    "Параметры:\n"
    "  -h, --help            показать эту справку и выйти\n"
    "  --work ФАЙЛ           рабочая база\n"
    "  --template ФАЙЛ       база-образец\n"
    "  --auto                работа без диалога (как /AUTO)\n"
    "  --plan                выполнить обновление на копии во временной папке и\n"
    "                        показать, что оно изменит и удалит; папка рабочей\n"
    "                        базы не меняется\n"
    "  --console             работать в консоли, даже когда есть дисплей\n"
    "  --version             показать версию и выйти\n"
    "  --describe ФАЙЛ       показать структуру файла базы данных и выйти\n"
    "  --screenshot ПАПКА    обновить учебный продукт во временной папке,\n"
    "                        записать снимки окон этого обновления в ПАПКУ\n"
    "                        и выйти\n"
    "  --make-sample ПАПКА   записать базы и TARVIS.INI учебного продукта в папку\n"
    "                        и выйти\n"
    "\n"
    "Параметры самой программы, каждый начинается с \"/\":\n"
    "  /W<файл>   рабочая база (без пробела после W)\n"
    "  /T<файл>   база-образец\n"
    "  /AUTO      работа без диалога: резервная копия и восстановление включены,\n"
    "             способ 2 выключен\n"
    "Имена POSIX (/data/krx.mdb) задаются ключами --work и --template.\n"
    "К имени без расширения добавляется .MDB. Если имена не заданы, они берутся\n"
    "из установленного продукта (setup.ini рядом с программой, реестр, garnel.ini).\n"
    "\n"
    "Код завершения: 0 выполнено полностью, 1 не полностью, 2 не удалось,\n"
    "3 выход из диалога, 4 остановлено из сообщения об ошибке.\n";

const std::set<std::string> kWithValue = {"--work", "--template", "--describe", "--screenshot",
                                          "--make-sample"};
const std::set<std::string> kFlags = {"--auto", "--plan", "--console", "--version", "--help"};

// A word of the command line that is a POSIX path: the "/" grammar would read
// "/data/x/work.mdb" as W + "ork.mdb" or worse, so such a word is refused.
bool IsPosixPathWord(const std::string& word) {
    if (word.rfind("./", 0) == 0 || word.rfind("../", 0) == 0 || word.rfind("~/", 0) == 0) {
        return true;
    }
    if (word.size() > 1 && word[0] == '/') {
        const size_t slash = word.find('/', 1);
        if (slash != std::string::npos && word.find(' ') > slash) return true;
    }
    std::error_code ec;
    return std::filesystem::exists(word, ec);
}

// Splits the arguments: long options with their values for CLI11, the rest
// for the "/" grammar. Returns the reason the command line is refused, in the
// user's words, or the empty text.
std::string SplitArguments(int argc, char** argv, std::vector<std::string>& longOptions,
                           std::string& argumentText) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-h") {
            longOptions.emplace_back("--help");
            continue;
        }
        if (argument.rfind("--", 0) == 0) {
            const std::string name = argument.substr(0, argument.find('='));
            if (kWithValue.count(name) == 0 && kFlags.count(name) == 0) {
                return "неизвестный параметр " + name;
            }
            longOptions.push_back(argument);
            if (kWithValue.count(argument) != 0) {
                if (i + 1 >= argc) return "после " + argument + " нужно имя файла или папки";
                longOptions.emplace_back(argv[++i]);
            }
            continue;
        }
        if (argument.size() > 1 && argument[0] == '-') return "неизвестный параметр " + argument;
        if (IsPosixPathWord(argument)) {
            return "«" + argument +
                   "» - это путь к файлу, а не параметр /W или /T. Рабочую базу укажите "
                   "ключом --work ФАЙЛ, образец - ключом --template ФАЙЛ";
        }
        if (!argumentText.empty()) argumentText += ' ';
        argumentText += argument;
    }
    return {};
}

int CommandLineError(const std::string& reason) {
    std::cerr << "structupdate: " << reason << ".\nСправка: structupdate --help\n";
    return su::app::kExitFailed;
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

#ifdef SU_WITH_QT
// Whether Qt will find a display: Qt ends the program (abort) when the one
// named cannot be opened, as after ssh or sudo with a stale DISPLAY. X is
// asked through libxcb, loaded only for this question; a Wayland display is
// a socket that must accept a connection. A platform chosen by hand
// (QT_QPA_PLATFORM) is left to Qt.
bool XDisplayOpens() {
    void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (xcb == nullptr) return false;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    const auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
    bool opens = false;
    if (connect != nullptr && hasError != nullptr && disconnect != nullptr) {
        void* connection = connect(nullptr, nullptr);
        opens = connection != nullptr && hasError(connection) == 0;
        if (connection != nullptr) disconnect(connection);
    }
    dlclose(xcb);
    return opens;
}

bool WaylandDisplayOpens() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (name == nullptr || *name == '\0') return false;
    std::string path = name;
    if (path.front() != '/') {
        if (runtime == nullptr) return false;
        path = std::string(runtime) + "/" + path;
    }
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool opens =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return opens;
}

// True when the windows can be shown; otherwise says in one line why the
// console is used instead.
bool DisplayUsable() {
    if (IsSet("QT_QPA_PLATFORM")) return true;
    if (IsSet("DISPLAY") && XDisplayOpens()) return true;
    if (IsSet("WAYLAND_DISPLAY") && WaylandDisplayOpens()) {
        if (IsSet("DISPLAY")) setenv("QT_QPA_PLATFORM", "wayland", 1);
        return true;
    }
    const char* display = std::getenv(IsSet("DISPLAY") ? "DISPLAY" : "WAYLAND_DISPLAY");
    std::cerr << "structupdate: дисплей " << display << " не открывается, работа в консоли\n";
    return false;
}
#endif

int RunWith(su::ui::UserInterface& ui, const std::string& argumentText,
            const su::app::LongOptions& options) {
    su::ui::SetUi(&ui);
    const int status = su::app::Main(argumentText, options);
    su::ui::SetUi(nullptr);
    return status;
}

#ifdef SU_WITH_QT
// The windows pictured during a real interactive update of the sample's
// release 2.0, made in a private folder that goes afterwards. Each picture
// is listed with what its window showed.
int WriteScreenshots(const std::string& folder) {
    try {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (!std::filesystem::is_directory(folder)) {
            std::cerr << "structupdate: папка " << folder << " не создается"
                      << (ec ? ": " + ec.message() : std::string()) << '\n';
            return su::app::kExitFailed;
        }
        const auto application = su::ui::qt::PictureApplication();
        const su::app::SampleRun sample("V2", su::app::SampleSourceFolder());
        su::ui::qt::PicturingUi ui(QString::fromStdString(folder));
        su::app::LongOptions options;
        options.WorkName = sample.WorkName();
        options.TemplateName = sample.TemplateName();
        const int status = RunWith(ui, "", options);
        for (const auto& picture : ui.Pictures()) {
            std::cout << picture.File << ": " << picture.Shows << '\n';
        }
        const std::vector<std::string> missing = ui.Missing();
        for (const std::string& file : missing) {
            std::cerr << "structupdate: " << file << " не записан\n";
        }
        // The sample's release is updated, if not completely: the numbers
        // read from its texts in part are counted.
        const bool updated = status == su::app::kExitComplete || status == su::app::kExitIncomplete;
        if (!updated) {
            std::cerr << "structupdate: обновление образца завершилось с кодом " << status << '\n';
        }
        return missing.empty() && updated ? 0 : su::app::kExitFailed;
    } catch (const su::EngineError& e) {
        std::cerr << "structupdate: " << e.Description() << " (" << e.Number() << ")\n";
    } catch (const std::exception& e) {
        std::cerr << "structupdate: " << e.what() << '\n';
    }
    return su::app::kExitFailed;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // A reader of the output that goes away (`| head`) or a file-size limit
    // must not kill the program in the middle of an update: the write fails
    // instead, and a failed write of the database is an error like any other.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> longOptions;
    std::string argumentText;
    if (const std::string refused = SplitArguments(argc, argv, longOptions, argumentText);
        !refused.empty()) {
        return CommandLineError(refused);
    }

    CLI::App cli{"", "structupdate"};
    std::string work;
    std::string templateName;
    std::string describe;
    std::string screenshot;
    std::string sampleFolder;
    bool autoRun = false;
    bool console = false;
    bool version = false;
    cli.add_option("--work", work);
    cli.add_option("--template", templateName);
    cli.add_flag("--auto", autoRun);
    bool plan = false;
    cli.add_flag("--plan", plan);
    cli.add_flag("--console", console);
    cli.add_flag("--version", version);
    cli.add_option("--describe", describe);
    cli.add_option("--screenshot", screenshot);
    cli.add_option("--make-sample", sampleFolder);

    std::vector<std::string> reversed(longOptions.rbegin(), longOptions.rend());
    try {
        cli.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        std::cout << kHelp;
        return 0;
    } catch (const CLI::ParseError& e) {
        return CommandLineError("ошибка в командной строке (" + std::string(e.what()) + ")");
    }

    if (version) {
        std::cout << "structupdate " << SU_VERSION_TEXT << '\n';
        return 0;
    }
    if (!describe.empty()) return Describe(describe);
    if (!sampleFolder.empty()) return MakeSample(sampleFolder);
    if (!screenshot.empty()) {
#ifdef SU_WITH_QT
        return WriteScreenshots(screenshot);
#else
        std::cerr << "structupdate: built without the Qt windows; no screenshots\n";
        return su::app::kExitFailed;
#endif
    }

    su::app::LongOptions options;
    if (cli.count("--work") != 0) options.WorkName = work;
    if (cli.count("--template") != 0) options.TemplateName = templateName;
    options.Auto = autoRun;
    options.Plan = plan;

    const bool haveDisplay = IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY");
#ifdef SU_WITH_QT
    if (!console && haveDisplay && DisplayUsable()) {
        QApplication application(argc, argv);
        su::ui::qt::InstallTranslations(application);
        su::ui::qt::QtUi ui;
        return RunWith(ui, argumentText, options);
    }
#else
    (void)haveDisplay;
#endif
    su::ui::ConsoleUi ui;
    return RunWith(ui, argumentText, options);
}
