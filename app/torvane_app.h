// The application: starts the toolkit, shows the main dialog modally and ends when it closes.
#ifndef TORVANE_APP_TORVANE_APP_H_
#define TORVANE_APP_TORVANE_APP_H_

class QApplication;

class CTorvaneApp {
 public:
  // Creates the Qt application from the command line, shows one CTorvaneDlg modally and
  // returns after it has closed. Always false: there is nothing to run after the dialog.
  bool InitInstance(int& argc, char** argv);
};

extern CTorvaneApp theApp;

// What every Torvane window relies on: the application name "Torvane" (the caption of the
// dialogs' message boxes), the window icon and Qt's Chinese texts for standard buttons. False
// when the Chinese translations are not installed; the windows then work with English buttons.
bool SetUpApplication(QApplication& app);

#endif  // TORVANE_APP_TORVANE_APP_H_
