// The main dialog: the task list, the nine settings and the Run button, with a progress bar
// and a log of the engine's lines below them while a run works on a thread of its own.
#ifndef TORVANE_APP_MAIN_DIALOG_H_
#define TORVANE_APP_MAIN_DIALOG_H_

#include <QDialog>
#include <QIcon>
#include <QString>
#include <functional>
#include <memory>
#include <thread>

#include "app/run_request.h"
#include "run/run_context.h"
#include "util/output.h"

class QAction;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;

// The run request lives in the members inherited from RunRequestFields (m_nTask, m_strAlpha
// ... m_strTwords); DoDataExchange moves it between them and the controls.
class CTorvaneDlg : public QDialog, public RunRequestFields {
  Q_OBJECT

 public:
  explicit CTorvaneDlg(QWidget* parent = nullptr);
  // Stops a run still under way (at the end of its iteration) and waits for it.
  ~CTorvaneDlg() override;

  // save: controls into members; otherwise members into controls. Task index first, then the
  // nine texts in the order alpha, beta, dir, dfile, model, niters, savestep, ntopics, twords.
  void DoDataExchange(bool save);

  // Run once, when the dialog is first shown: the members reach the controls, the About entry
  // joins the context menu and the icon becomes the window's. True: focus goes to the task list.
  bool OnInitDialog();

  // The Run button: controls into members, then either one validation message (nothing runs,
  // the option list is left empty) or the run starts on a worker thread; the controls stay
  // disabled until it ends, and then the completion message is shown.
  void OnRun();

  // Shows the About box modally.
  void OnAbout();

  bool IsRunning() const { return worker_.joinable(); }

  // Shows one of the dialog's messages: modal, owned by the dialog, the application's name as
  // caption, an OK button, no icon. Tests replace it with a recorder.
  std::function<void(const QString& text)> message_hook;
  // Asks whether to stop a run under way and close; true to do so. Replaceable like the above.
  std::function<bool(const QString& text)> confirm_hook;

  torvane::RunContext m_context;
  QIcon m_hIcon;

 signals:
  // Emitted on the dialog's thread once a run has ended and its completion message was shown.
  void RunEnded();

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // The one way out: OK (Enter), Cancel (Escape) and the close box all end up here. During a
  // run it asks for confirmation, requests the stop and closes once the worker has ended.
  void done(int result) override;

 private:
  struct RunFeed;

  void BuildControls();
  void StartRun();
  void SetRunning(bool running);
  void FlushFeed();
  void OnWorkerEnded();
  void ShowMessage(const QString& text);
  bool Confirm(const QString& text);

  QWidget* template_area_ = nullptr;
  QComboBox* task_ = nullptr;
  QPushButton* run_ = nullptr;
  QLineEdit* alpha_ = nullptr;
  QLineEdit* beta_ = nullptr;
  QLineEdit* dir_ = nullptr;
  QLineEdit* dfile_ = nullptr;
  QLineEdit* model_ = nullptr;
  QLineEdit* niters_ = nullptr;
  QLineEdit* savestep_ = nullptr;
  QLineEdit* ntopics_ = nullptr;
  QLineEdit* twords_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPlainTextEdit* log_ = nullptr;
  QAction* about_ = nullptr;

  bool initialized_ = false;
  bool close_pending_ = false;
  int close_result_ = Rejected;
  torvane::RunControl control_;
  std::shared_ptr<RunFeed> feed_;
  torvane::MessageSink previous_sink_;
  std::thread worker_;
};

#endif  // TORVANE_APP_MAIN_DIALOG_H_
