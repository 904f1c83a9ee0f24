#include "ui/qt/Screenshots.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <functional>

#include "ui/ButtonSets.h"
#include "ui/MessageShowing.h"
#include "ui/qt/FMessage.h"
#include "ui/qt/FPreface.h"
#include "ui/qt/Twips.h"

namespace su::ui::qt {

namespace {

// The stage icons of the moments pictured.
constexpr int32_t kTablesIcon = 103;
constexpr int32_t kQueriesIcon = 105;
// Other message boxes answered with their default before the stopping answer.
constexpr int kRepeatsAnswered = 3;

const char* const kPreface = "preface.png";
const char* const kTables = "progress.png";
const char* const kAbortQuestionFile = "abort-question.png";
const char* const kQueries = "progress-queries.png";
const char* const kSummary = "summary.png";

std::string OneLine(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" / "));
    text.replace(QLatin1Char('\n'), QStringLiteral(" / "));
    return text.toStdString();
}

// Runs the action once the window the program is about to wait on is open:
// a timer's first turn comes inside the wait's own event loop.
void WhenOpen(std::function<void()> action) {
    QTimer::singleShot(0, QApplication::instance(), std::move(action));
}

}  // namespace

std::unique_ptr<QApplication> PictureApplication() {
    if (QApplication::instance() != nullptr) return nullptr;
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
    auto application = std::make_unique<QApplication>(argc, argv);
    InstallTranslations(*application);
    return application;
}

QImage WindowPicture(QWidget& window) {
    const QPixmap content = window.grab();
    const QFont font = WindowFont(9, true);
    const QFontMetrics metrics(font);
    const int border = 1;
    const int bar = metrics.height() + Twips(120);
    const int button = bar - Twips(90);
    // Sizes in the window's own units; a scaled screen's picture keeps its pixels.
    const QSize size = content.deviceIndependentSize().toSize();
    const qreal ratio = content.devicePixelRatio();
    QImage picture(QSize(size.width() + 2 * border, size.height() + bar + 2 * border) * ratio,
                   QImage::Format_RGB32);
    picture.setDevicePixelRatio(ratio);
    picture.fill(QColor(112, 112, 112));
    QPainter painter(&picture);
    const QRect titleBar(border, border, size.width(), bar);
    painter.fillRect(titleBar, QColor(222, 222, 222));
    // The close button at the right end, where the window has one.
    const QRect close(titleBar.right() - button - Twips(45), titleBar.top() + (bar - button) / 2,
                      button, button);
    if (window.windowFlags().testFlag(Qt::WindowCloseButtonHint)) {
        painter.setPen(QColor(80, 80, 80));
        painter.drawLine(close.topLeft() + QPoint(4, 4), close.bottomRight() - QPoint(4, 4));
        painter.drawLine(close.topRight() + QPoint(-4, 4), close.bottomLeft() + QPoint(4, -4));
    }
    // The title as a window manager shows one too long for its bar: cut.
    const int left = titleBar.left() + Twips(120);
    const int room = close.left() - Twips(90) - left;
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(left, titleBar.top(), room, bar), Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(window.windowTitle(), Qt::ElideRight, room));
    painter.drawPixmap(border, border + bar, content);
    return picture;
}

PicturingUi::PicturingUi(const QString& folder) : folder_(folder) {}

void PicturingUi::Save(QWidget& window, const std::string& file, const std::string& shows) {
    if (!WindowPicture(window).save(QDir(folder_).filePath(QString::fromStdString(file)), "PNG")) {
        failed_.push_back(file);
        return;
    }
    pictures_.push_back({file, shows});
}

void PicturingUi::TakeProgress(const std::string& file) {
    FMessage* window = ProgressWindow();
    if (window == nullptr) return;
    Save(*window, file,
         OneLine(window->GeneralTitleLabel()->text() + " | " + window->TitleLabel()->text() +
                 " | " + window->DetailLabel()->text() + " | " +
                 QString::number(window->ProgressPicture()->Percent()) + "%"));
}

bool PicturingUi::Taken(const std::string& file) const {
    return std::any_of(pictures_.begin(), pictures_.end(),
                       [&](const Picture& p) { return p.File == file; });
}

std::vector<std::string> PicturingUi::Missing() const {
    std::vector<std::string> missing = failed_;
    for (const char* wanted : {kPreface, kTables, kAbortQuestionFile, kQueries, kSummary}) {
        if (!Taken(wanted) && std::find(missing.begin(), missing.end(), wanted) == missing.end()) {
            missing.emplace_back(wanted);
        }
    }
    return missing;
}

void PicturingUi::RunPreface(PrefaceData& data) {
    WhenOpen([this] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<FPreface*>(widget);
            if (dialog == nullptr || !dialog->isVisible()) continue;
            // As on a desktop, the new dialog has the focus: the first name
            // shows selected.
            dialog->activateWindow();
            QCoreApplication::processEvents();
            const auto ticked = [](const QCheckBox* box) {
                return QString(box->isChecked() ? "[x] " : "[ ] ") + box->text().remove('&');
            };
            Save(*dialog, kPreface,
                 OneLine(dialog->windowTitle() + " | " + dialog->TextFileName(0)->text() + " | " +
                         dialog->TextFileName(1)->text() + " | " + ticked(dialog->ChkBackup()) +
                         " | " + ticked(dialog->ChkRepair()) + " | " +
                         ticked(dialog->ChkRefresh())));
            dialog->CmdUpdate()->click();
            return;
        }
        failed_.emplace_back(kPreface);
    });
    QtUi::RunPreface(data);
}

Answer PicturingUi::MessageBox(const MessageBoxRequest& request) {
    std::string file;
    if (request.Text == kAbortQuestion) {
        file = kAbortQuestionFile;
    } else if (request.IconKind == Icon::Information) {
        file = kSummary;
    } else {
        file = "message-" + std::to_string(++otherMessages_) + ".png";
    }
    // The answer of Enter: the run goes on as after a user's default. A
    // report that keeps coming (Retry on a file that stays locked) is
    // stopped after a few, as a user would.
    const bool stop = otherMessages_ > kRepeatsAnswered;
    const QString stopping =
        QString::fromStdString(ButtonCaption(StoppingAnswer(request.ButtonSet)));
    WhenOpen([this, file, stop, stopping] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            failed_.push_back(file);
            return;
        }
        Save(*box, file, OneLine(box->windowTitle() + " | " + box->text()));
        QAbstractButton* answer = box->defaultButton();
        for (QAbstractButton* button : box->buttons()) {
            if (stop && button->text() == stopping) answer = button;
        }
        if (answer != nullptr) answer->click();
    });
    return QtUi::MessageBox(request);
}

void PicturingUi::SetStageIcon(int32_t iconNumber) {
    icon_ = iconNumber;
    QtUi::SetStageIcon(iconNumber);
}

void PicturingUi::SetProgress(double percent) {
    percent_ = percent;
    QtUi::SetProgress(percent);
}

void PicturingUi::SetDetail(const std::string& text) {
    QtUi::SetDetail(text);
    if (text.empty()) return;
    if (icon_ == kTablesIcon && percent_ >= 50 && !Taken(kTables)) {
        TakeProgress(kTables);
        // The user presses Cancel here: the run's next check asks whether to stop.
        if (FMessage* window = ProgressWindow()) window->AbortButton()->click();
    } else if (icon_ == kQueriesIcon && !Taken(kQueries)) {
        TakeProgress(kQueries);
    }
}

}  // namespace su::ui::qt
