#pragma once
// PNG pictures of the program's two windows in typical states, for the
// documentation and for checking the layouts by eye.

#include <string>

namespace su::ui::qt {

// Writes preface.png and progress.png into the folder (created when missing).
// Makes a QApplication when none exists (offscreen when there is no display).
// 0 on success, 1 when a file could not be written.
int WriteScreenshots(const std::string& dir);

}  // namespace su::ui::qt
