#include "ui/qt/Screenshots.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdlib>
#include <memory>

#include "ui/qt/FMessage.h"
#include "ui/qt/FPreface.h"

namespace su::ui::qt {

int WriteScreenshots(const std::string& dir) {
    std::unique_ptr<QApplication> ownApplication;
    if (QApplication::instance() == nullptr) {
        // Pictures need no screen: without a display draw offscreen.
        const auto isSet = [](const char* name) {
            const char* value = std::getenv(name);
            return value != nullptr && *value != '\0';
        };
        if (!isSet("QT_QPA_PLATFORM") && !isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY")) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        static int argc = 1;
        static char name[] = "structupdate";
        static char* argv[] = {name, nullptr};
        ownApplication = std::make_unique<QApplication>(argc, argv);
    }
    const QString folder = QString::fromStdString(dir);
    if (!QDir().mkpath(folder)) return 1;

    FPreface preface;
    preface.Data.WorkName = "/home/user/data/KRX.MDB";
    preface.Data.TemplateName = "/opt/product/SMP_KRX.MDB";
    preface.Load();
    preface.show();
    QCoreApplication::processEvents();
    const bool prefaceSaved = preface.grab().save(QDir(folder).filePath("preface.png"), "PNG");
    preface.hide();

    FMessage progress;
    progress.show();
    progress.SetGeneralTitle(
        QStringLiteral("Объект: /home/user/data/KRX.MDB\r\nОбразец: /opt/product/SMP_KRX.MDB"));
    progress.SetStageIcon(103);
    progress.SetTitle(QStringLiteral("Обновляются таблицы"));
    progress.SetDetail(QStringLiteral("Клиенты"));
    progress.SetProgress(57.9);
    QCoreApplication::processEvents();
    const bool progressSaved = progress.grab().save(QDir(folder).filePath("progress.png"), "PNG");
    progress.CloseFromProgram();

    return prefaceSaved && progressSaved ? 0 : 1;
}

}  // namespace su::ui::qt
