// The About box: the program's name and version beside its icon.
#ifndef TORVANE_APP_ABOUT_DIALOG_H_
#define TORVANE_APP_ABOUT_DIALOG_H_

#include <QDialog>

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  // Laid out from its 235 x 55 dialog-unit template in the dialog font; its one button "确定"
  // is the default button and closes the box, as Enter and Escape do.
  explicit CAboutDlg(QWidget* parent = nullptr);
};

#endif  // TORVANE_APP_ABOUT_DIALOG_H_
