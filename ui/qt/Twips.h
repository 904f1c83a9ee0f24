#pragma once
// Window layouts are given in twips (1440 to the inch); on the screen they
// become pixels at the screen's logical dpi (15 twips to a pixel at 96 dpi).

#include <QFont>
#include <QRect>
#include <QSize>

namespace su::ui::qt {

// The logical dpi of the primary screen, 96 when there is none.
double ScreenDpi();
int Twips(int twips);
QRect TwipsRect(int left, int top, int width, int height);
QSize TwipsSize(int width, int height);

// The system's sans font with Cyrillic letters, at a point size.
QFont WindowFont(double pointSize, bool bold = false);

}  // namespace su::ui::qt
