#pragma once
// The preface dialog: the two database names, editable or chosen in the file
// dialog, and the three options of the run.

#include <QDialog>
#include <QLineEdit>
#include <array>

#include "ui/UserInterface.h"

class QCheckBox;
class QGroupBox;
class QPushButton;

namespace su::ui::qt {

// Selects the box's whole text.
void SelectAllText(QLineEdit* box);
// Puts the text into the box and selects it.
void SetTextAndSelect(QLineEdit* box, const QString& text);

// "Базы данных(*.mdb)|*.mdb|..." in Qt's form: "Базы данных(*.mdb);;...".
QString QtFileFilter(const QString& platformFilter);

// A file-name box: losing the focus selects its whole text, and the selection
// shows only while the box has the focus.
class FileNameBox : public QLineEdit {
  public:
    using QLineEdit::QLineEdit;
    void ShowSelection(bool shown);

  protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

class FPreface : public QDialog {
    Q_OBJECT

  public:
    explicit FPreface(QWidget* parent = nullptr);

    // The dialog's properties: set before Load, read after it was left.
    PrefaceData Data;

    // The load: IsOK false, the caption with the version, the boxes and check
    // boxes from the properties.
    void Load();

    // The buttons' work, callable from tests.
    void CmdUpdateClick();
    void CmdExitClick();
    void CmdBrowseClick(int index);

    QLineEdit* TextFileName(int index) const {
        return textFileName_.at(static_cast<size_t>(index));
    }
    QPushButton* CmdBrowse(int index) const { return cmdBrowse_.at(static_cast<size_t>(index)); }
    QGroupBox* Frame1(int index) const { return frame1_.at(static_cast<size_t>(index)); }
    QCheckBox* ChkBackup() const { return chkBackup_; }
    QCheckBox* ChkRepair() const { return chkRepair_; }
    QCheckBox* ChkRefresh() const { return chkRefresh_; }
    QPushButton* CmdUpdate() const { return cmdUpdate_; }
    QPushButton* CmdExit() const { return cmdExit_; }

  protected:
    // Esc and the title bar's close leave the dialog as Exit does.
    void reject() override { CmdExitClick(); }

  private:
    std::array<QGroupBox*, 2> frame1_{};
    std::array<QLineEdit*, 2> textFileName_{};
    std::array<QPushButton*, 2> cmdBrowse_{};
    QCheckBox* chkBackup_;
    QCheckBox* chkRepair_;
    QCheckBox* chkRefresh_;
    QPushButton* cmdUpdate_;
    QPushButton* cmdExit_;
};

}  // namespace su::ui::qt
