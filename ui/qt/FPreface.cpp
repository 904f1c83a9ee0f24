/*
 * Builds the start-up dialog and carries its values between the controls and Data. Load fills the
 * controls from Data. An accepted Update writes them back and hides the window, while Exit only
 * hides it. Hiding is the end signal: QtUi::RunPreface loops until the dialog is no longer visible
 * and then copies Data. Browse changes only the text of its name box, so a chosen file reaches
 * Data with the next Update.
 */
#include "ui/qt/FPreface.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include "ui/ButtonSets.h"
#include "ui/ErrorHandle.h"
#include "ui/Preface.h"
#include "ui/qt/FMessage.h"
#include "ui/qt/Twips.h"
#include "util/Errors.h"
#include "util/Utilities.h"

namespace su::ui::qt {

void SelectAllText(QLineEdit* box) {
    box->setSelection(0, static_cast<int>(box->text().size()));
}

void SetTextAndSelect(QLineEdit* box, const QString& text) {
    box->setText(text);
    SelectAllText(box);
}

// Reads the parts in pairs, description then patterns. "A(*.mdb)|*.mdb|B|*.a;*.b" becomes
// "A(*.mdb);;B (*.a *.b)": the first description already ends with its patterns, the second gets
// them appended.
QString QtFileFilter(const QString& platformFilter) {
    const QStringList parts = platformFilter.split(QLatin1Char('|'));
    QStringList filters;
    // The bound i + 1 drops a last description that has no patterns, and an empty filter gives an
    // empty result.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        const QString patterns = QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '));
        // Qt takes the patterns from the parentheses at the end of the name.
        if (description.endsWith(QLatin1Char('(') + patterns + QLatin1Char(')'))) {
            filters << description;
        } else {
            filters << description + QStringLiteral(" (") + patterns + QLatin1Char(')');
        }
    }
    return filters.join(QStringLiteral(";;"));
}

namespace {

// The layout was measured for a narrower font than DejaVu Sans: a caption that
// would be cut takes the condensed letters of the same family and size.
void FitCaption(QWidget* control) {
    // Tries the milder condensing first and stops as soon as the caption fits. The last step is
    // not checked again, so a very long caption can still be cut.
    for (int stretch : {QFont::SemiCondensed, QFont::Condensed}) {
        if (control->sizeHint().width() <= control->width()) return;
        QFont font = control->font();
        font.setStretch(stretch);
        control->setFont(font);
    }
}

// A frame as the platform draws it: an etched rectangle whose top line runs
// through the middle of the caption, the caption (with its own blanks) on it.
class EtchedFrame : public QGroupBox {
  public:
    using QGroupBox::QGroupBox;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QFontMetrics metrics = fontMetrics();
        const int top = metrics.height() / 2;
        // drawRect with a thin pen reaches one pixel past the rectangle's width and height. The 2
        // taken off leaves room for that and for the light copy shifted by one: at a width of 100
        // the dark right edge falls on 98 and the light one on 99, the last column.
        const QRect outline(0, top, width() - 2, height() - top - 2);
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawRect(outline);
        painter.setPen(palette().color(QPalette::Light));
        painter.drawRect(outline.translated(1, 1));
        const QRect caption(6, 0, metrics.horizontalAdvance(title()), metrics.height());
        // Must come after both rectangles and before the text: it wipes the top line behind the
        // caption.
        painter.fillRect(caption, palette().color(QPalette::Window));
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, title());
    }
};

}  // namespace

void FileNameBox::ShowSelection(bool shown) {
    // The selection stays but shows only while the box has the focus.
    QPalette colours = QApplication::palette(this);
    // Hides the selection by giving it the colours of ordinary text. The palette starts afresh
    // from the application's on each call, so showing it again needs no saved colours.
    if (!shown) {
        colours.setColor(QPalette::Highlight, colours.color(QPalette::Base));
        colours.setColor(QPalette::HighlightedText, colours.color(QPalette::Text));
    }
    setPalette(colours);
}

void FileNameBox::focusInEvent(QFocusEvent* event) {
    ShowSelection(true);
    QLineEdit::focusInEvent(event);
}

void FileNameBox::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // Runs after the base handler, which can clear the selection when the focus leaves.
    SelectAllText(this);
    ShowSelection(false);
}

FPreface::FPreface(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint) {
    setWindowTitle(QString::fromUtf8(kApplicationTitle));
    setWindowIcon(QIcon(StageIcon(102, 32)));
    setFont(WindowFont(8.25));
    setFixedSize(TwipsSize(6150, 3600));

    const char* frameCaptions[2] = {" РАБОЧАЯ БАЗА ", " ОБРАЗЕЦ "};
    const int frameTops[2] = {210, 1080};
    for (int i = 0; i < 2; ++i) {
        auto* frame = new EtchedFrame(QString::fromUtf8(frameCaptions[i]), this);
        frame->setGeometry(TwipsRect(150, frameTops[i], 5850, 765));
        frame->setFlat(false);
        auto* box = new FileNameBox(frame);
        // A new box has no focus yet, so it starts in the hidden state; focusInEvent switches it
        // over.
        box->ShowSelection(false);
        box->setGeometry(TwipsRect(210, 285, 4380, 300));
        box->setFont(WindowFont(8.25, true));
        auto* browse = new QPushButton(QStringLiteral("О&бзор..."), frame);
        browse->setGeometry(TwipsRect(4725, 270, 960, 345));
        // Without this a focused Browse button would become the dialog's default; now Enter on it
        // still goes to Update.
        browse->setAutoDefault(false);
        // The index is captured by value because the click comes long after the loop variable is
        // gone.
        connect(browse, &QPushButton::clicked, this, [this, i] { CmdBrowseClick(i); });
        frame1_[static_cast<size_t>(i)] = frame;
        textFileName_[static_cast<size_t>(i)] = box;
        cmdBrowse_[static_cast<size_t>(i)] = browse;
    }

    chkBackup_ = new QCheckBox(QStringLiteral("&Создавать резервную копию рабочей базы"), this);
    chkBackup_->setGeometry(TwipsRect(330, 1980, 5505, 210));
    chkRepair_ =
        new QCheckBox(QStringLiteral("&Восстанавливать рабочую базу перед обновлением"), this);
    chkRepair_->setGeometry(TwipsRect(330, 2295, 5505, 210));
    chkRefresh_ = new QCheckBox(
        QStringLiteral("Восстанавливать рабочую базу перед обновлением - способ 2"), this);
    chkRefresh_->setGeometry(TwipsRect(330, 2640, 5505, 210));
    // Needs the geometry set above, since FitCaption compares the wanted width with the actual
    // one.
    for (QCheckBox* box : {chkBackup_, chkRepair_, chkRefresh_}) FitCaption(box);

    cmdUpdate_ = new QPushButton(QStringLiteral("&Обновить"), this);
    cmdUpdate_->setGeometry(TwipsRect(825, 2970, 1770, 510));
    cmdUpdate_->setFont(WindowFont(9.75, true));
    cmdUpdate_->setDefault(true);
    connect(cmdUpdate_, &QPushButton::clicked, this, [this] { CmdUpdateClick(); });

    cmdExit_ = new QPushButton(QStringLiteral("В&ыход"), this);
    cmdExit_->setGeometry(TwipsRect(3360, 2970, 1770, 510));
    cmdExit_->setFont(WindowFont(9.75, true));
    cmdExit_->setAutoDefault(false);
    connect(cmdExit_, &QPushButton::clicked, this, [this] { CmdExitClick(); });

    // Each call places its second control right after its first, so the chain is built from front
    // to back; a new control has to be linked in at its place.
    setTabOrder(textFileName_[0], cmdBrowse_[0]);
    setTabOrder(cmdBrowse_[0], textFileName_[1]);
    setTabOrder(textFileName_[1], cmdBrowse_[1]);
    setTabOrder(cmdBrowse_[1], chkBackup_);
    setTabOrder(chkBackup_, chkRepair_);
    setTabOrder(chkRepair_, chkRefresh_);
    setTabOrder(chkRefresh_, cmdUpdate_);
    setTabOrder(cmdUpdate_, cmdExit_);

    // There may be no primary screen, and then the position is left to the window system. The
    // available area leaves out panels and task bars.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect place(QPoint(0, 0), size());
        place.moveCenter(screen->availableGeometry().center());
        move(place.topLeft());
    }
}

void FPreface::Load() {
    // Stays false when the dialog is left by Exit, Esc or the close button, because only an
    // accepted Update replaces the whole of Data.
    Data.IsOK = false;
    setWindowTitle(QString::fromStdString(PrefaceCaption()));
    SetTextAndSelect(textFileName_[0], QString::fromStdString(Data.WorkName));
    SetTextAndSelect(textFileName_[1], QString::fromStdString(Data.TemplateName));
    chkBackup_->setChecked(Data.IsBackup);
    chkRepair_->setChecked(Data.IsRepair);
    chkRefresh_->setChecked(Data.IsRefresh);
}

void FPreface::CmdUpdateClick() {
    // Works on a copy, so that a refused Update does not carry its check box states into Data;
    // just the two names are taken over in that case.
    PrefaceData form = Data;
    form.WorkName = textFileName_[0]->text().toStdString();
    form.TemplateName = textFileName_[1]->text().toStdString();
    form.IsBackup = chkBackup_->isChecked();
    form.IsRepair = chkRepair_->isChecked();
    form.IsRefresh = chkRefresh_->isChecked();
    const bool accepted = PrefaceUpdateClicked(form);
    // The trimmed names are the properties even while the dialog stays open.
    Data.WorkName = form.WorkName;
    Data.TemplateName = form.TemplateName;
    if (!accepted) return;
    Data = form;
    hide();
}

void FPreface::CmdExitClick() {
    hide();
}

// The index is 0 for the working database and 1 for the template; the array's at() throws for
// other values.
void FPreface::CmdBrowseClick(int index) {
    QLineEdit* box = TextFileName(index);
    try {
        QFileDialog dialog(this, QString::fromStdString(BrowseTitle(index)));
        // Uses Qt's own dialog, whose texts come from the translations loaded by
        // InstallTranslations.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // The working database need not exist yet: any name may be typed.
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilter(QtFileFilter(QString::fromUtf8(kBrowseFilter)));
        dialog.setDefaultSuffix(QString::fromUtf8(kBrowseDefaultExtension));
        const QString current = box->text().trimmed();
        if (!current.isEmpty()) {
            // Propose the file in the box, found the way the program finds it.
            std::string proposed = current.toStdString();
            // A failed lookup leaves proposed as typed and must not keep the dialog from opening,
            // so it is caught here and not by the outer handler, which reports an error.
            try {
                proposed = ResolvePath(proposed);
            } catch (const EngineError&) {
                // Only a proposal: the name as typed will do.
            }
            const QFileInfo info(QString::fromStdString(proposed));
            // For a folder that does not exist the dialog keeps its own starting folder, and just
            // the file name is proposed.
            if (info.dir().exists()) dialog.setDirectory(info.absolutePath());
            dialog.selectFile(info.fileName());
        }
        // Cancelling leaves the box as it was.
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            box->setText(QFileInfo(dialog.selectedFiles().constFirst()).absoluteFilePath());
        }
    } catch (const EngineError& error) {
        ShowError(error, "");
    }
}

}  // namespace su::ui::qt
