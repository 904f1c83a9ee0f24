/*
 * Scales layout twips to pixels by the primary screen's logical dpi, read anew on each call, and
 * builds fonts by point size.
 */
#include "ui/qt/Twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace su::ui::qt {

double ScreenDpi() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->logicalDotsPerInch() : 96.0;
}

int Twips(int twips) {
    return static_cast<int>(std::lround(twips * ScreenDpi() / 1440.0));
}

QRect TwipsRect(int left, int top, int width, int height) {
    // Each value rounds by itself: at 96 dpi a left and a width of 100 become 7 and 7, while 200
    // becomes 13.
    return QRect(Twips(left), Twips(top), Twips(width), Twips(height));
}

QSize TwipsSize(int width, int height) {
    return QSize(Twips(width), Twips(height));
}

QFont WindowFont(double pointSize, bool bold) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

}  // namespace su::ui::qt
