/*
 * Builds a small fixed-size dialog in its constructor: each rectangle is given in dialog units and
 * turned into pixels by one DialogUnits measured from the dialog's own font. The labels and the
 * button are children of the dialog, so Qt deletes them with it.
 */
#include "app/about_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "app/dialog_units.h"
#include "torvane/version.h"

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
  // Comes before the units are measured: font() below has to return the dialog font, or the
  // rectangles would be scaled for another one.
  setFont(DialogFont());
  setWindowTitle(QStringLiteral("关于 Torvane"));
  DialogUnits units(font());
  setFixedSize(units.Size(235, 55));

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("icon"));
  icon->setGeometry(units.Rect(11, 17, 20, 20));
  icon->setPixmap(QApplication::windowIcon().pixmap(icon->size()));

  auto* name = new QLabel(QStringLiteral("Torvane " TORVANE_VERSION " 版"), this);
  name->setObjectName(QStringLiteral("version"));
  name->setGeometry(units.Rect(40, 10, 119, 8));

  auto* purpose = new QLabel(QStringLiteral("LDA 主题模型（Gibbs 采样）"), this);
  purpose->setObjectName(QStringLiteral("purpose"));
  purpose->setGeometry(units.Rect(40, 25, 119, 8));

  auto* ok = new QPushButton(QStringLiteral("确定"), this);
  ok->setObjectName(QStringLiteral("ok"));
  ok->setGeometry(units.Rect(178, 7, 50, 16));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
