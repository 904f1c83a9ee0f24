#pragma once
// The progress window: the two database names, the stage icon and title, the
// detail line, the percentage bar and the Cancel button. Cancel and any close
// request that does not come from the program only ask for an abort.

#include <QDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <cstdint>

class QLabel;
class QPushButton;

namespace su::ui::qt {

inline const QColor kBarColour{0, 0, 255};

// Paints the percentage bar into the image: white, the percent centred in the
// foreground colour, then a not-XOR filled bar from the left, so that the part
// of the text over the bar reads white on blue.
void DrawProgressBar(QImage& box, const QFont& font, const QColor& foreground, int16_t percent);

// The line within width pixels: its longest path (a word holding "/" or "\")
// loses its middle to "…". With ownLine the path only has to fit a line by
// itself (the label wraps); otherwise the rest of the line stays beside it.
QString FitPath(const QString& line, const QFontMetrics& metrics, int width, bool ownLine);

// The stage icon of that number (102, 103, 104, 105, 107) at a size in pixels;
// a null pixmap for any other number.
QPixmap StageIcon(int32_t iconNumber, int sizePx);

// The picture box that shows the bar; it keeps its drawing.
class ProgressBox : public QFrame {
  public:
    explicit ProgressBox(QWidget* parent);
    void Draw(int16_t percent);
    const QImage& Image() const { return image_; }
    int16_t Percent() const { return percent_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QImage image_;
    int16_t percent_ = 0;
};

class FMessage : public QDialog {
    Q_OBJECT

  public:
    // Builds and loads the window: IsAbort false, the bar at 0 %.
    explicit FMessage(QWidget* parent = nullptr);

    bool IsAbort() const { return isAbort_; }
    void SetIsAbort(bool value) { isAbort_ = value; }
    // Draws the bar for the value's whole percent, kept within 0 to 100.
    void SetProgress(double progressValue);

    void SetGeneralTitle(const QString& text);
    void SetStageIcon(int32_t iconNumber);
    void SetTitle(const QString& text);
    void SetDetail(const QString& text);

    // The program's own close: not an abort request.
    void CloseFromProgram();

    // The controls, for tests and screenshots.
    QLabel* GeneralTitleLabel() const { return lblGeneralTitle_; }
    QLabel* TitleLabel() const { return lblTitle_; }
    QLabel* DetailLabel() const { return lblDetail_; }
    QLabel* IconImage() const { return imgIcon_; }
    ProgressBox* ProgressPicture() const { return picProgress_; }
    QPushButton* AbortButton() const { return cmdAbort_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    // Esc is no button of this window.
    void reject() override {}

  private:
    QString title_;  // as given, before any shortening
    QLabel* lblGeneralTitle_;
    QFrame* frame1_;
    QLabel* imgIcon_;
    QLabel* lblTitle_;
    QLabel* lblDetail_;
    ProgressBox* picProgress_;
    QPushButton* cmdAbort_;
    bool isAbort_ = false;
    bool closingFromProgram_ = false;
};

}  // namespace su::ui::qt
