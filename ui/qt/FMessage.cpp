/*
 * Draws the progress window and notes the user's wish to abort. Texts pass through FitPath, which
 * shortens the middle of a long path, before they reach a label. Progress values go through
 * ProgressPercent to ProgressBox::Draw, which renders into an image that later paint events copy
 * to the screen. The setters repaint at once instead of waiting for the event loop. Cancel and a
 * close by the user set isAbort_ and leave the window open; CloseFromProgram is the way to close
 * it from code.
 */
#include "ui/qt/FMessage.h"

#include <QCloseEvent>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>

#include "ui/ButtonSets.h"
#include "ui/MessageShowing.h"
#include "ui/qt/Twips.h"

// Resources of a static library must be registered by hand.
static void InitIconResources() {
    // Kept outside the namespaces because Q_INIT_RESOURCE must be used in the global one.
    Q_INIT_RESOURCE(icons);
}

namespace su::ui::qt {

namespace {

void EnsureIconResources() {
    static const bool done = [] {
        InitIconResources();
        return true;
    }();
    (void)done;
}

}  // namespace

// Shortens the longest word that holds a slash or backslash and leaves the words around it whole.
// With ownLine the path may take the full width; otherwise it gets what the rest of the line
// leaves: at width 300 with 120 taken by other words, 180.
QString FitPath(const QString& line, const QFontMetrics& metrics, int width, bool ownLine) {
    if (metrics.horizontalAdvance(line) <= width) return line;
    qsizetype bestStart = -1;
    qsizetype bestLength = 0;
    for (qsizetype i = 0; i < line.size();) {
        if (line[i] == QLatin1Char(' ') || line[i] == QLatin1Char('\n')) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < line.size() && line[j] != QLatin1Char(' ') && line[j] != QLatin1Char('\n')) ++j;
        const QStringView word = QStringView(line).mid(i, j - i);
        // The strict comparison keeps the first of several equally long paths.
        if ((word.contains(QLatin1Char('/')) || word.contains(QLatin1Char('\\'))) &&
            j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    // Without a path nothing is cut, and the line comes back wider than asked.
    if (bestStart < 0) return line;
    const QString before = line.left(bestStart);
    const QString after = line.mid(bestStart + bestLength);
    const int around = ownLine ? 0 : metrics.horizontalAdvance(before + after);
    // At least four ellipsis widths stay for the path, even when the other words fill the line;
    // the result may then exceed width.
    const int room = std::max(width - around, metrics.horizontalAdvance(QStringLiteral("…")) * 4);
    return before + metrics.elidedText(line.mid(bestStart, bestLength), Qt::ElideMiddle, room) +
           after;
}

void DrawProgressBar(QImage& box, const QFont& font, const QColor& foreground, int16_t percent) {
    box.fill(Qt::white);
    const QString text = QString::number(percent) + QLatin1Char('%');
    QPainter painter(&box);
    painter.setFont(font);
    // Measured against the image, whose dots per metre set the text size; metrics of the font
    // alone could differ from what the painter draws.
    const QFontMetrics metrics(font, &box);
    const int textWidth = metrics.horizontalAdvance(text);
    const int textHeight = metrics.height();
    // floor also rounds down when the text is wider than the box: 30 - 35 gives -2.5 and so -3,
    // where a cast alone would give -2.
    const int left = static_cast<int>(std::floor((box.width() - textWidth) / 2.0));
    const int top = static_cast<int>(std::floor((box.height() - textHeight) / 2.0));

    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(left, top, textWidth, textHeight), Qt::white);
    painter.setPen(foreground);
    // drawText takes the baseline, so the ascent is added to the top edge.
    painter.drawText(QPoint(left, top + metrics.ascent()), text);

    // Each pixel becomes NOT(pen XOR screen): blue over white, white over blue.
    painter.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
    // Whole pixels, rounded down: a box 365 wide at 50 % gets a bar of 182.
    const int barWidth = box.width() * percent / 100;
    painter.fillRect(QRect(0, 0, barWidth, box.height()), foreground);
}

QPixmap StageIcon(int32_t iconNumber, int sizePx) {
    EnsureIconResources();
    const QString file = QStringLiteral(":/icons/%1.svg").arg(iconNumber);
    // An unknown number or an unreadable drawing gives a null pixmap, which leaves the label
    // empty.
    if (!QFile::exists(file)) return QPixmap();
    QSvgRenderer renderer(file);
    if (!renderer.isValid()) return QPixmap();
    QImage image(sizePx, sizePx, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    // Painting must be finished before the image is converted.
    painter.end();
    return QPixmap::fromImage(image);
}

ProgressBox::ProgressBox(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    setMidLineWidth(0);
    setFont(WindowFont(8.25, true));
}

void ProgressBox::Draw(int16_t percent) {
    percent_ = percent;
    const QSize size = contentsRect().size();
    if (image_.size() != size) {
        // At least 1 by 1 pixel, because a painter cannot work on a null image.
        image_ = QImage(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
        // Text is measured at the screen's dpi, as on the window itself.
        const int dotsPerMeter = static_cast<int>(std::lround(ScreenDpi() / 0.0254));
        // At 96 dpi this is 96 / 0.0254 = 3779.5, rounded to 3780.
        image_.setDotsPerMeterX(dotsPerMeter);
        image_.setDotsPerMeterY(dotsPerMeter);
    }
    DrawProgressBar(image_, font(), kBarColour, percent);
    repaint();
}

void ProgressBox::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.drawImage(contentsRect().topLeft(), image_);
}

void ProgressBox::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // The image has to match the new size, so the last percent is drawn again.
    Draw(percent_);
}

FMessage::FMessage(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    EnsureIconResources();
    setWindowTitle(QString::fromUtf8(kApplicationTitle));
    setWindowIcon(QIcon(StageIcon(102, 32)));
    setModal(false);
    setFont(WindowFont(8.25));
    setFixedSize(TwipsSize(6000, 2700));

    lblGeneralTitle_ = new QLabel(this);
    // Plain text, so that a file name with markup characters is shown as it is.
    lblGeneralTitle_->setTextFormat(Qt::PlainText);
    lblGeneralTitle_->setGeometry(TwipsRect(270, 120, 5490, 465));
    lblGeneralTitle_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    lblGeneralTitle_->setAttribute(Qt::WA_TranslucentBackground);

    frame1_ = new QFrame(this);
    frame1_->setGeometry(TwipsRect(270, 525, 630, 675));
    frame1_->setFrameStyle(QFrame::Box | QFrame::Sunken);

    imgIcon_ = new QLabel(frame1_);
    // These coordinates count from the frame's corner, not the window's.
    imgIcon_->setGeometry(TwipsRect(75, 150, 480, 480));

    lblTitle_ = new QLabel(this);
    lblTitle_->setTextFormat(Qt::PlainText);
    lblTitle_->setGeometry(TwipsRect(1110, 690, 4650, 495));
    lblTitle_->setFont(WindowFont(9.75, true));
    lblTitle_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblTitle_->setWordWrap(true);
    lblTitle_->setForegroundRole(QPalette::WindowText);

    lblDetail_ = new QLabel(this);
    lblDetail_->setTextFormat(Qt::PlainText);
    lblDetail_->setGeometry(TwipsRect(270, 1305, 5490, 225));
    lblDetail_->setFont(WindowFont(8.25, true));
    lblDetail_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblDetail_->setForegroundRole(QPalette::WindowText);

    picProgress_ = new ProgressBox(this);
    picProgress_->setGeometry(TwipsRect(270, 1635, 5475, 315));

    cmdAbort_ = new QPushButton(QStringLiteral("Отмена"), this);
    cmdAbort_->setGeometry(TwipsRect(2220, 2160, 1680, 420));
    cmdAbort_->setFont(WindowFont(8.25, true));
    cmdAbort_->setDefault(true);
    cmdAbort_->setAutoDefault(true);
    // The click only sets the flag; work goes on until the flag is read.
    connect(cmdAbort_, &QPushButton::clicked, this, [this] { isAbort_ = true; });

    // Load: no abort asked for (isAbort_ starts false), the bar at 0 %.
    picProgress_->Draw(0);

    // Centred in the area that panels leave free; without a screen the window is not moved.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect place(QPoint(0, 0), size());
        place.moveCenter(screen->availableGeometry().center());
        move(place.topLeft());
    }
}

void FMessage::SetProgress(double progressValue) {
    // ProgressPercent keeps the value within 0 to 100, so the bar cannot outgrow its box.
    picProgress_->Draw(ProgressPercent(progressValue));
}

void FMessage::SetGeneralTitle(const QString& text) {
    // Each line within the label: a long name loses its middle, not its ends.
    QStringList lines =
        QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split('\n');
    for (QString& line : lines) {
        line = FitPath(line, lblGeneralTitle_->fontMetrics(), lblGeneralTitle_->width(), false);
    }
    lblGeneralTitle_->setText(lines.join(QLatin1Char('\n')));
    lblGeneralTitle_->repaint();
}

void FMessage::SetStageIcon(int32_t iconNumber) {
    imgIcon_->setPixmap(StageIcon(iconNumber, imgIcon_->width()));
    imgIcon_->repaint();
}

void FMessage::SetTitle(const QString& text) {
    // A new stage: the detail of the last one does not belong to it.
    if (text != title_) lblDetail_->clear();
    // Keeps the full text: the label may hold a shortened one, and comparing with that would clear
    // the detail each time the same long title is set.
    title_ = text;
    // The title wraps, so a path only has to fit a line of its own.
    lblTitle_->setText(FitPath(text, lblTitle_->fontMetrics(), lblTitle_->width(), true));
    lblTitle_->repaint();
    lblDetail_->repaint();
}

void FMessage::SetDetail(const QString& text) {
    lblDetail_->setText(FitPath(text, lblDetail_->fontMetrics(), lblDetail_->width(), false));
    lblDetail_->repaint();
}

void FMessage::CloseFromProgram() {
    // close() calls closeEvent before it returns, so the flag is needed only around it. Left set,
    // it would let a later close by the user pass without an abort.
    closingFromProgram_ = true;
    close();
    closingFromProgram_ = false;
}

void FMessage::closeEvent(QCloseEvent* event) {
    if (closingFromProgram_) {
        event->accept();
        return;
    }
    // The user, the window manager or the session ending: ask for an abort.
    isAbort_ = true;
    // The window stays open, so the run can notice the flag and finish in its own order.
    event->ignore();
}

}  // namespace su::ui::qt
