#include "ui/qt/QtUi.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>
#include <QTranslator>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "ui/ButtonSets.h"
#include "ui/MessageShowing.h"
#include "ui/Signals.h"
#include "ui/qt/FMessage.h"
#include "ui/qt/FPreface.h"
#include "ui/qt/Twips.h"

namespace su::ui::qt {

namespace {

QMessageBox::StandardButton StandardButtonOf(Answer answer) {
    switch (answer) {
        case kOK:
            return QMessageBox::Ok;
        case kCancel:
            return QMessageBox::Cancel;
        case kAbort:
            return QMessageBox::Abort;
        case kRetry:
            return QMessageBox::Retry;
        case kIgnore:
            return QMessageBox::Ignore;
        case kYes:
            return QMessageBox::Yes;
        case kNo:
            return QMessageBox::No;
    }
    return QMessageBox::Ok;
}

QMessageBox::Icon IconOf(Icon icon) {
    switch (icon) {
        case Icon::Critical:
            return QMessageBox::Critical;
        case Icon::Question:
            return QMessageBox::Question;
        case Icon::Exclamation:
            return QMessageBox::Warning;
        case Icon::Information:
            return QMessageBox::Information;
        case Icon::None:
            return QMessageBox::NoIcon;
    }
    return QMessageBox::NoIcon;
}

// As the platform's message box: Esc and the close button answer only where
// the set has Cancel, or OK alone. A Yes/No question is never answered by an
// accidental Esc (No to an error report would end the program).
class PlatformMessageBox : public QMessageBox {
  public:
    PlatformMessageBox(Icon icon, const QString& text, QWidget* parent, bool closable)
        : QMessageBox(icon, QString::fromUtf8(kApplicationTitle), text, NoButton, parent),
          closable_(closable) {
        if (!closable_) setWindowFlag(Qt::WindowCloseButtonHint, false);
    }

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (!closable_ && event->matches(QKeySequence::Cancel)) {
            event->accept();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override {
        if (!closable_) {
            event->ignore();
            return;
        }
        QMessageBox::closeEvent(event);
    }

  private:
    bool closable_;
};

}  // namespace

int TitleRoom(const QString& title) {
    // The title bar also holds the window's icon and its close button.
    constexpr int kTitleBarExtras = 120;
    return QFontMetrics(QApplication::font()).horizontalAdvance(title) + kTitleBarExtras;
}

void GiveRoomForTitle(QMessageBox& box) {
    // A short question would make a box narrower than its title, which the
    // window manager then cuts ("Обнов... руктур").
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr) return;
    grid->addItem(new QSpacerItem(TitleRoom(box.windowTitle()), 0, QSizePolicy::Minimum,
                                  QSizePolicy::Expanding),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

bool InstallTranslations(QApplication& application) {
    auto* translator = new QTranslator(&application);
    const bool loaded =
        translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qt"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (!loaded) {
        delete translator;
        return false;
    }
    QApplication::installTranslator(translator);
    return true;
}

QtUi::QtUi() {
    // QApplication takes the process locale from the environment; under
    // ru_RU.UTF-8 printf and strtod would then use the decimal comma. Numbers
    // are read and written in the C form in the windows as in the console.
    std::setlocale(LC_NUMERIC, "C");
}

QtUi::~QtUi() {
    if (busy_) QApplication::restoreOverrideCursor();
    if (progress_) progress_->CloseFromProgram();
}

Answer QtUi::MessageBox(const MessageBoxRequest& request) {
    const std::vector<Answer> buttons = ButtonsOf(request.ButtonSet);
    const bool hasCancel = std::find(buttons.begin(), buttons.end(), kCancel) != buttons.end();
    const bool closable = hasCancel || buttons.size() == 1;
    PlatformMessageBox box(IconOf(request.IconKind), QString::fromStdString(request.Text),
                           progress_.get(), closable);
    box.setTextFormat(Qt::PlainText);
    box.setFont(WindowFont(8.25));
    for (Answer answer : buttons) {
        QAbstractButton* button = box.addButton(StandardButtonOf(answer));
        button->setText(QString::fromStdString(ButtonCaption(answer)));
    }
    box.setDefaultButton(StandardButtonOf(DefaultAnswer(request)));
    GiveRoomForTitle(box);
    if (hasCancel) {
        box.setEscapeButton(box.button(QMessageBox::Cancel));
    } else if (buttons.size() == 1) {
        box.setEscapeButton(box.button(StandardButtonOf(buttons.front())));
    }
    // The busy pointer would hide that the box waits for an answer.
    const bool wasBusy = busy_;
    if (wasBusy) SetBusyCursor(false);
    // A stop signal, or a Ctrl+C, while the box waits: its stopping answer
    // (Yes to the abort question), as the console takes it. A Ctrl+C that
    // answered another box is spent, one from before the box stays a request.
    const bool abortQuestion = request.Text == kAbortQuestion;
    const int interruptsBefore = InterruptCount();
    bool interrupted = false;
    QTimer stopWatch;
    QObject::connect(&stopWatch, &QTimer::timeout, &box, [&, buttons] {
        const bool interrupt = InterruptCount() != interruptsBefore;
        if (!StopRequested() && !interrupt) return;
        interrupted = interrupt;
        const Answer stop = abortQuestion ? kYes : StoppingAnswer(request.ButtonSet);
        if (std::find(buttons.begin(), buttons.end(), stop) != buttons.end()) {
            box.button(StandardButtonOf(stop))->click();
        }
    });
    stopWatch.start(100);
    box.exec();
    stopWatch.stop();
    if (interrupted && !abortQuestion) SetInterruptCount(interruptsBefore);
    if (wasBusy) SetBusyCursor(true);
    const QMessageBox::StandardButton pressed = box.standardButton(box.clickedButton());
    const auto answer = std::find_if(buttons.begin(), buttons.end(),
                                     [&](Answer a) { return StandardButtonOf(a) == pressed; });
    if (answer != buttons.end()) return *answer;
    // Closed without a button: only where the set lets it be closed.
    return StoppingAnswer(request.ButtonSet);
}

void QtUi::SetBusyCursor(bool busy) {
    if (busy == busy_) return;
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
    busy_ = busy;
}

void QtUi::DoEvents() {
    QCoreApplication::processEvents();
}

void QtUi::ShowProgressWindow() {
    if (!progress_) progress_ = std::make_unique<FMessage>();
    progress_->SetIsAbort(false);
    progress_->show();
    ClearStopRequest();
    InstallStopHandlers(false);  // Ctrl+C asks, as the Cancel button does
}

void QtUi::CloseProgressWindow() {
    if (!progress_) return;
    abortWithoutWindow_ = progress_->IsAbort();
    progress_->CloseFromProgram();
    progress_.reset();
    RestoreStopHandlers();
}

void QtUi::SetGeneralTitle(const std::string& text) {
    if (progress_) progress_->SetGeneralTitle(QString::fromStdString(text));
}

void QtUi::SetStageIcon(int32_t iconNumber) {
    if (progress_) progress_->SetStageIcon(iconNumber);
}

void QtUi::SetTitle(const std::string& text) {
    if (progress_) progress_->SetTitle(QString::fromStdString(text));
}

void QtUi::SetDetail(const std::string& text) {
    if (progress_) progress_->SetDetail(QString::fromStdString(text));
}

void QtUi::SetProgress(double percent) {
    if (progress_) progress_->SetProgress(percent);
}

bool QtUi::IsAbort() const {
    if (InterruptCount() != 0 || StopRequested()) return true;
    return progress_ ? progress_->IsAbort() : abortWithoutWindow_;
}

void QtUi::SetIsAbort(bool value) {
    ClearInterrupts();
    if (progress_) {
        progress_->SetIsAbort(value);
    } else {
        abortWithoutWindow_ = value;
    }
}

void QtUi::RunPreface(PrefaceData& data) {
    FPreface dialog;
    dialog.Data = data;
    dialog.Load();
    dialog.show();
    // Not modal: wait, letting window events run, until Update or Exit hides it.
    while (dialog.isVisible()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    data = dialog.Data;
}

void QtUi::EndProgram(int exitStatus) {
    std::exit(exitStatus);
}

}  // namespace su::ui::qt
