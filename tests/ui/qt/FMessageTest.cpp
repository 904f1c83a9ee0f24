// The progress window under the offscreen platform.

#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <csignal>

#include "tests/ui/qt/QtApp.h"
#include "ui/ButtonSets.h"
#include "ui/MessageShowing.h"
#include "ui/Signals.h"
#include "ui/qt/FMessage.h"
#include "ui/qt/QtUi.h"
#include "ui/qt/Twips.h"
#include "util/Errors.h"

namespace su::ui::qt {
namespace {

// Qt needs a QApplication before the first widget is constructed. SetUp runs before the test body,
// so the windows made there can rely on it.
class FMessageTest : public ::testing::Test {
  protected:
    void SetUp() override { test::App(); }
};

// The not-XOR pen: blue over white, white over blue.
QRgb NotXor(QRgb screen) {
    // Worked on the low 24 bits: blue 0000FF xor white FFFFFF is FFFF00, which inverts to 0000FF,
    // blue. Blue xor blue is 0, which inverts to FFFFFF, white. The mask drops the inverted alpha
    // byte and the first term sets it to opaque, as pixel() reports it for an RGB32 image.
    return 0xFF000000u | (~(qRgb(0, 0, 255) ^ screen) & 0x00FFFFFFu);
}

TEST_F(FMessageTest, BarAt57PercentInvertsTheTextOverIt) {
    FMessage window;
    // The fraction is cut off, not rounded: 57.9 must give 57 and not 58.
    window.SetProgress(57.9);
    ProgressBox* box = window.ProgressPicture();
    EXPECT_EQ(box->Percent(), 57);
    const QImage bar = box->Image().convertToFormat(QImage::Format_RGB32);
    // What the box shows before the bar: "57%" centred, blue on white.
    QImage plain(bar.size(), QImage::Format_RGB32);
    // The font has a size in points, so its pixel size depends on the resolution of the image
    // painted on. Without the same resolution the two texts would differ and the comparison by
    // pixels would fail.
    plain.setDotsPerMeterX(bar.dotsPerMeterX());
    plain.setDotsPerMeterY(bar.dotsPerMeterY());
    plain.fill(Qt::white);
    {
        QPainter painter(&plain);
        painter.setFont(box->font());
        const QFontMetrics metrics(box->font(), &plain);
        const QString text = QStringLiteral("57%");
        const int left = (plain.width() - metrics.horizontalAdvance(text)) / 2;
        const int top = (plain.height() - metrics.height()) / 2;
        painter.setPen(kBarColour);
        // drawText with a point places the baseline there, not the top of the letters, so the
        // ascent is added to the top edge.
        painter.drawText(QPoint(left, top + metrics.ascent()), text);
    }

    // Integer division rounds down: an image 365 pixels wide gives 20805 / 100 = 208, so the bar
    // covers columns 0 to 207 and column 208 is the first one outside.
    const int barWidth = bar.width() * 57 / 100;
    ASSERT_GT(barWidth, 0);
    int textOverBar = 0;
    int whiteOnBlue = 0;
    for (int y = 0; y < bar.height(); ++y) {
        for (int x = 0; x < bar.width(); ++x) {
            const QRgb screen = plain.pixel(x, y);
            const QRgb drawn = bar.pixel(x, y);
            if (x < barWidth) {
                // ASSERT stops at the first wrong pixel; a bar off by one column would otherwise
                // report a failure for each row of the image.
                ASSERT_EQ(drawn, NotXor(screen)) << x << "," << y;
                // These two counts keep the comparison from passing on an empty picture. Any pixel
                // that is not white in the plain image belongs to the text, including smoothed
                // edges; only fully blue ones turn pure white under the bar.
                if (screen != qRgb(255, 255, 255)) ++textOverBar;
                if (drawn == qRgb(255, 255, 255)) ++whiteOnBlue;
            } else {
                ASSERT_EQ(drawn, screen) << x << "," << y;
            }
        }
    }
    // "57%" is centred: at 57 % the bar covers it, and it reads white on blue.
    EXPECT_GT(textOverBar, 0);
    EXPECT_GT(whiteOnBlue, 0);
    // The corners lie outside the centred text, so they show the bar's bare edges: its first and
    // last columns are blue, the next column and the far corner are white.
    EXPECT_EQ(bar.pixel(0, 0), qRgb(0, 0, 255));
    EXPECT_EQ(bar.pixel(barWidth - 1, bar.height() - 1), qRgb(0, 0, 255));
    EXPECT_EQ(bar.pixel(barWidth, 0), qRgb(255, 255, 255));
    EXPECT_EQ(bar.pixel(bar.width() - 1, bar.height() - 1), qRgb(255, 255, 255));
}

TEST_F(FMessageTest, ProgressValuesAreKeptWithinTheBar) {
    FMessage window;
    const struct {
        double value;
        int16_t drawn;
    } rows[] = {{100.7, 100}, {-3, 0}, {57.9, 57}};
    // The same window takes the values in turn, so the percentage must also be able to go down
    // again: 100.7 is held at 100, -3 at 0, and 57.9 is cut to 57.
    for (const auto& row : rows) {
        window.SetProgress(row.value);
        EXPECT_EQ(window.ProgressPicture()->Percent(), row.drawn) << row.value;
    }
    window.SetProgress(100.7);
    const QImage full = window.ProgressPicture()->Image();
    // At 100 percent the bar width equals the image width, so even the last column has to be
    // filled.
    EXPECT_EQ(full.pixel(full.width() - 1, 0), qRgb(0, 0, 255));
}

TEST_F(FMessageTest, CancelAndCloseRequestOnlyAskForAnAbort) {
    FMessage window;
    window.show();
    EXPECT_FALSE(window.IsAbort());
    QTest::mouseClick(window.AbortButton(), Qt::LeftButton);
    EXPECT_TRUE(window.IsAbort());

    // The flag is lowered by hand so that the next check shows the close request raising it anew,
    // not the click before.
    window.SetIsAbort(false);
    // QWidget::close() returns false when the close event was ignored, so the window stays up and
    // the request is left behind as the abort flag.
    EXPECT_FALSE(window.close()) << "a close request must be refused";
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.IsAbort());

    window.SetIsAbort(false);
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.IsAbort()) << "Esc is no button of this window";

    // The program's own way to close, which must get past the refusal that close() met above.
    window.CloseFromProgram();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(FMessageTest, LayoutFromTwips) {
    FMessage window;
    // A twip is 1/1440 inch, so one pixel is 15 twips at 96 dpi and the width of 400 pixels stands
    // for 6000 twips. At another resolution the same twips give other pixel numbers.
    if (ScreenDpi() != 96.0) GTEST_SKIP() << "layout pixels are checked at 96 dpi";
    EXPECT_EQ(window.size(), QSize(400, 180));
    EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "fixed size";
    EXPECT_EQ(window.GeneralTitleLabel()->geometry(), QRect(18, 8, 366, 31));
    EXPECT_EQ(window.TitleLabel()->geometry(), QRect(74, 46, 310, 33));
    EXPECT_EQ(window.DetailLabel()->geometry(), QRect(18, 87, 366, 15));
    EXPECT_EQ(window.ProgressPicture()->geometry(), QRect(18, 109, 365, 21));
    EXPECT_EQ(window.AbortButton()->geometry(), QRect(148, 144, 112, 28));
    EXPECT_EQ(window.IconImage()->geometry(), QRect(5, 10, 32, 32));
    EXPECT_TRUE(window.AbortButton()->isDefault());
    EXPECT_FALSE(window.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(window.TitleLabel()->font().pointSizeF(), 9.75);
    EXPECT_TRUE(window.TitleLabel()->font().bold());
}

TEST_F(FMessageTest, StageIconsExist) {
    for (int number : {102, 103, 104, 105, 107}) {
        const QPixmap icon = StageIcon(number, 32);
        ASSERT_FALSE(icon.isNull()) << number;
        const QImage image = icon.toImage();
        // The centre differing from the corner is a cheap proof that something was drawn; a blank
        // pixmap is not null and would pass the check above.
        EXPECT_NE(image.pixel(16, 16), image.pixel(0, 0)) << number << " looks empty";
    }
    // An unknown number gives a null pixmap rather than a failure.
    EXPECT_TRUE(StageIcon(999, 32).isNull());
}

TEST_F(FMessageTest, TextsAreShownAsPlainText) {
    FMessage window;
    window.SetGeneralTitle("Объект: A.MDB\r\nОбразец: B.MDB");
    // With QLabel's automatic format this text would be taken for markup and shown as a bold x.
    // File and table names have to appear letter for letter.
    window.SetDetail("<b>x</b>");
    EXPECT_EQ(window.GeneralTitleLabel()->text(), "Объект: A.MDB\nОбразец: B.MDB");
    EXPECT_EQ(window.DetailLabel()->textFormat(), Qt::PlainText);
}

// Answers the next message box by pressing the button with that caption.
void PressInNextBox(const QString& caption, QString* seenText = nullptr,
                    QString* defaultCaption = nullptr) {
    // The box blocks its caller in a modal loop, so the press is queued beforehand and runs once
    // that loop starts. PressInNextBox has returned by then, hence the capture by copy. The two
    // pointers are copied as pointers: the strings behind them must live until the box has been
    // answered.
    QTimer::singleShot(0, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        if (seenText) *seenText = box->text();
        if (defaultCaption && box->defaultButton()) *defaultCaption = box->defaultButton()->text();
        EXPECT_EQ(box->windowTitle(), "Обновление структур");
        const QList<QAbstractButton*> buttons = box->buttons();
        const auto button = std::find_if(buttons.begin(), buttons.end(),
                                         [&](QAbstractButton* b) { return b->text() == caption; });
        if (button == buttons.end()) {
            ADD_FAILURE() << "no button " << caption.toStdString();
            // Closes the box after the failure is recorded; without this the modal loop would go
            // on and the test would never end.
            box->reject();
            return;
        }
        (*button)->click();
    });
}

TEST_F(FMessageTest, CancelThenNoGoesOnAndALaterCancelAsksAgain) {
    QtUi qtUi;
    // The free functions below, ShowProgressWindow, CheckAbort and CloseProgressWindow, work on
    // the Ui installed here. It is a pointer to a local object, so it is taken out again at the
    // end of the test.
    SetUi(&qtUi);
    ShowProgressWindow();
    FMessage* window = qtUi.ProgressWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());

    // The click raises the flag and asks nothing. The question comes later, when CheckAbort finds
    // the flag set, so the answer can still be queued after the click.
    QTest::mouseClick(window->AbortButton(), Qt::LeftButton);
    QString text;
    QString byDefault;
    PressInNextBox("Нет", &text, &byDefault);
    EXPECT_FALSE(CheckAbort());
    EXPECT_EQ(text, "Прервать обновление?");
    EXPECT_EQ(byDefault, "Нет");
    // "No" lowers the flag again. If it stayed up, each later check would repeat the question.
    EXPECT_FALSE(qtUi.IsAbort());

    window->close();  // a close request from the user
    PressInNextBox("Да");
    try {
        CheckAbort();
        // Reached only if CheckAbort returns. After "Yes" it must throw kAbort, which is how the
        // running work is left.
        ADD_FAILURE() << "a confirmed abort returned";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.Number(), su::kAbort);
    }
    // Unlike after "No", the flag stays up once the abort is confirmed.
    EXPECT_TRUE(qtUi.IsAbort());
    CloseProgressWindow();
    EXPECT_EQ(qtUi.ProgressWindow(), nullptr);
    SetUi(nullptr);
}

TEST_F(FMessageTest, MessageBoxButtonsAndAnswers) {
    QtUi qtUi;
    // defaultButton counts from 1 in the order of the set: 2 in AbortRetryIgnore is Retry, the
    // caption "Повторить". The rows press a button other than the default where they can, so the
    // answer is seen to come from the click.
    const struct {
        Buttons buttons;
        int defaultButton;
        const char* press;
        const char* expectedDefault;
        Answer expected;
    } rows[] = {
        {Buttons::AbortRetryIgnore, 2, "Пропустить", "Повторить", kIgnore},
        {Buttons::YesNo, 1, "Да", "Да", kYes},
        {Buttons::OK, 1, "ОК", "ОК", kOK},
        {Buttons::RetryCancel, 1, "Отмена", "Повторить", kCancel},
    };
    for (const auto& row : rows) {
        QString byDefault;
        PressInNextBox(row.press, nullptr, &byDefault);
        EXPECT_EQ(qtUi.MessageBox({"Текст", row.buttons, Icon::Critical, row.defaultButton}),
                  row.expected);
        EXPECT_EQ(byDefault, row.expectedDefault);
    }
}

TEST_F(FMessageTest, EscAnswersOnlyWhereTheSetHasCancel) {
    QtUi qtUi;
    // For the sets that do not close, byEsc is the answer of the button the test presses
    // afterwards, not something Esc produced. A box with OK alone does close, and answers OK.
    const struct {
        Buttons buttons;
        bool closes;
        Answer byEsc;
    } rows[] = {
        {Buttons::YesNo, false, kNo},       {Buttons::AbortRetryIgnore, false, kAbort},
        {Buttons::OKCancel, true, kCancel}, {Buttons::RetryCancel, true, kCancel},
        {Buttons::OK, true, kOK},
    };
    for (const auto& row : rows) {
        bool stillOpen = false;
        // Capturing by reference works here because the timer fires inside MessageBox below, while
        // row and stillOpen are still alive.
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            QTest::keyClick(box, Qt::Key_Escape);
            // Tries the title bar's way out as well as Esc; a set without a cancelling answer must
            // refuse both.
            box->close();
            stillOpen = QApplication::activeModalWidget() == box;
            if (stillOpen) {
                // Leave by the stopping button, as a user would have to.
                auto* messageBox = qobject_cast<QMessageBox*>(box);
                // No for YesNo and Abort for AbortRetryIgnore match byEsc in those rows, so the
                // one check of the answer below holds for both kinds of row.
                messageBox->button(row.byEsc == kNo ? QMessageBox::No : QMessageBox::Abort)
                    ->click();
            }
        });
        EXPECT_EQ(qtUi.MessageBox({"?", row.buttons, Icon::Question, 1}), row.byEsc);
        EXPECT_EQ(stillOpen, !row.closes) << static_cast<int>(row.buttons);
    }
}

// SIGTERM while a box waits is its stopping answer, and Yes to the abort
// question; the next check stops without asking.
TEST_F(FMessageTest, StopSignalAnswersTheOpenBox) {
    QtUi qtUi;
    SetUi(&qtUi);
    ShowProgressWindow();
    // The signal arrives while the first box runs its loop. It is raised once, so the Yes of the
    // second box comes from the same request, still pending.
    QTimer::singleShot(0, [] { raise(SIGTERM); });
    EXPECT_EQ(qtUi.MessageBox({"Ошибка", Buttons::AbortRetryIgnore, Icon::Critical, 2}), kAbort);
    EXPECT_EQ(qtUi.MessageBox({kAbortQuestion, Buttons::YesNo, Icon::Question, 2}), kYes);
    EXPECT_TRUE(qtUi.IsAbort());
    EXPECT_THROW(CheckAbort(), EngineError);
    CloseProgressWindow();
    // The stop request outlives qtUi. Left in place, it would answer the boxes of later tests by
    // itself.
    ClearStopRequest();
    SetUi(nullptr);
}

// A long name loses its middle to "…" in the labels; the words around it and
// both ends of the name stay.
TEST_F(FMessageTest, LongPathsLoseTheirMiddle) {
    FMessage window;
    window.show();
    // Six folders of 20 characters, "/data/" and "KRX.MDB" make 133 characters, far more than the
    // label can hold.
    const QString path =
        QStringLiteral("/data/") + QStringLiteral("очень-длинная-папка/").repeated(6) + "KRX.MDB";
    window.SetGeneralTitle(QStringLiteral("Объект: ") + path +
                           QStringLiteral("\r\nОбразец: /opt/SMP_KRX.MDB"));
    QLabel* general = window.GeneralTitleLabel();
    const QStringList lines = general->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Объект: /data/"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("/KRX.MDB"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("…")));
    // Measured in the label's own font, since the shortening has to fit the width in pixels and
    // not a number of characters.
    EXPECT_LE(general->fontMetrics().horizontalAdvance(lines[0]), general->width());
    // Lines are shortened one by one: the second fits and must come through unchanged although the
    // first did not.
    EXPECT_EQ(lines[1], QStringLiteral("Образец: /opt/SMP_KRX.MDB"));

    window.SetTitle(QStringLiteral("Обновление базы данных  ") + path);
    const QString title = window.TitleLabel()->text();
    EXPECT_TRUE(title.startsWith(QStringLiteral("Обновление базы данных  /data/")));
    EXPECT_TRUE(title.endsWith(QStringLiteral("/KRX.MDB"))) << title.toStdString();
    EXPECT_TRUE(title.contains(QStringLiteral("…")));

    // A new stage's title clears the last stage's detail.
    window.SetDetail(QStringLiteral("Warehouses"));
    window.SetTitle(QStringLiteral("Обновляются отношения между таблицами"));
    EXPECT_TRUE(window.DetailLabel()->text().isEmpty());
    window.CloseFromProgram();
}

// A short question still gives the title bar room for the whole title.
TEST_F(FMessageTest, MessageBoxHasRoomForItsTitle) {
    QtUi qtUi;
    int width = 0;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // The width is read while the box is open, because the box belongs to MessageBox and
        // cannot be reached after it returns.
        width = box->width();
        box->button(QMessageBox::No)->click();
    });
    EXPECT_EQ(qtUi.MessageBox({kAbortQuestion, Buttons::YesNo, Icon::Question, 2}), kNo);
    EXPECT_GE(width, TitleRoom(QString::fromUtf8(kApplicationTitle)));
}

}  // namespace
}  // namespace su::ui::qt
