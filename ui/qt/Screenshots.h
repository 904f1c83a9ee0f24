#pragma once
// Pictures of the windows as a real run shows them, for the documentation
// and for checking the layouts by eye: the Qt interface itself, with a
// user who pictures each window at set moments and answers with the
// default button.

#include <QImage>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "ui/qt/QtUi.h"

class QApplication;
class QWidget;

namespace su::ui::qt {

// A QApplication for pictures when none exists (offscreen when no display
// is named); nullptr when one is there already.
std::unique_ptr<QApplication> PictureApplication();

// The widget as on a screen: its own drawing under a plain title bar that
// holds its window title, so a title too long for the window shows cut.
QImage WindowPicture(QWidget& window);

struct Picture {
    std::string File;   // name in the folder
    std::string Shows;  // the window's texts when it was taken, one line
};

class PicturingUi : public QtUi {
  public:
    // The pictures go into the folder, which must exist.
    explicit PicturingUi(const QString& folder);

    Answer MessageBox(const MessageBoxRequest& request) override;
    void SetStageIcon(int32_t iconNumber) override;
    void SetDetail(const std::string& text) override;
    void SetProgress(double percent) override;
    void RunPreface(PrefaceData& data) override;

    // The pictures taken, in order.
    const std::vector<Picture>& Pictures() const { return pictures_; }
    // The files of the moments that never came (or could not be written).
    std::vector<std::string> Missing() const;

  private:
    bool Taken(const std::string& file) const;
    void Save(QWidget& window, const std::string& file, const std::string& shows);
    void TakeProgress(const std::string& file);

    QString folder_;
    std::vector<Picture> pictures_;
    std::vector<std::string> failed_;
    int32_t icon_ = 0;
    double percent_ = 0;
    int otherMessages_ = 0;
};

}  // namespace su::ui::qt
