/*
 * Prepares the process-wide Qt settings, then runs the main dialog in its own event loop until it
 * closes.
 */
#include "app/torvane_app.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

#include "app/main_dialog.h"

CTorvaneApp theApp;

bool SetUpApplication(QApplication& app) {
  QApplication::setApplicationName(QStringLiteral("Torvane"));
  QApplication::setApplicationVersion(QStringLiteral("1.0"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/torvane.png")));
  // The dialogs are Chinese whatever the user's locale, so their standard buttons are too.
  auto* translator = new QTranslator(&app);
  if (!translator->load(QStringLiteral("qtbase_zh_CN"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    // Freed here, or the parent app would hold it until exit.
    delete translator;
    return false;
  }
  QApplication::installTranslator(translator);
  return true;
}

bool CTorvaneApp::InitInstance(int& argc, char** argv) {
  // Declared before the dialog, since widgets need a live QApplication, and so destroyed after it.
  QApplication app(argc, argv);
  SetUpApplication(app);
  CTorvaneDlg dialog;
  dialog.exec();
  return false;
}
