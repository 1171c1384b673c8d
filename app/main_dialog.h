// The main dialog: the task list, the nine settings and the Run button; below them the alpha
// the engine will use, a progress bar, the status of the last run, a log of the engine's lines,
// the likelihood chart and the topics (live while a run works on a thread of its own, final
// after it) and an inference run's documents. Files and folders may be dropped on it.
#ifndef TORVANE_APP_MAIN_DIALOG_H_
#define TORVANE_APP_MAIN_DIALOG_H_

#include <QDialog>
#include <QElapsedTimer>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <thread>

#include "app/run_outcome.h"
#include "app/run_request.h"
#include "corpus/word_map_file.h"
#include "engine/run_snapshot.h"
#include "run/run_context.h"
#include "util/output.h"

class LikelihoodChart;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class QTreeWidget;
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

  // Context-menu entries. A file chooser for the data file (its folder and name fill the
  // directory and data file fields); the model folder on the desktop; the report page that
  // torvane-report wrote for the model the fields name, once it exists.
  void OnChooseDataFile();
  void OnOpenModelFolder();
  void OnOpenReport();

  // Fills the fields from dropped files and folders as the user would have typed them (see
  // ApplyDroppedPath); nothing during a run. True when any path was used.
  bool DropPaths(const QStringList& paths);

  bool IsRunning() const { return worker_.joinable(); }

  // Shows one of the dialog's messages: modal, owned by the dialog, the application's name as
  // caption, an OK button, no icon. Tests replace it with a recorder.
  std::function<void(const QString& text)> message_hook;
  // Asks whether to stop a run under way and close; true to do so. Replaceable like the above.
  std::function<bool(const QString& text)> confirm_hook;
  // Opens a local file or folder with the desktop's handler; returns the path chosen in a file
  // chooser for the data file (empty: cancelled). Replaceable like the above.
  std::function<void(const QString& path)> open_hook;
  std::function<QString(const QString& start_folder)> choose_file_hook;

  torvane::RunContext m_context;
  QIcon m_hIcon;

 signals:
  // Emitted on the dialog's thread once a run has ended and its completion message was shown.
  void RunEnded();

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  // The one way out: OK (Enter), Cancel (Escape) and the close box all end up here. During a
  // run it asks for confirmation, requests the stop and closes once the worker has ended.
  void done(int result) override;

 private:
  struct RunFeed;

  void BuildControls();
  void StartRun();
  void SetRunning(bool running);
  void FlushFeed();
  void ShowProgress(int32_t done, int32_t total);
  void ShowSnapshot(const torvane::RunSnapshot& snapshot, const std::string& word_map_path);
  void OnWorkerEnded();
  void ShowResults(const RunOutcome& outcome);
  RunRequestFields FieldsFromControls() const;
  void ControlsFromFields(const RunRequestFields& fields);
  void UpdateAlphaHint();
  void UpdateMenuEntries();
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
  QLabel* alpha_hint_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* status_ = nullptr;
  QPlainTextEdit* log_ = nullptr;
  LikelihoodChart* chart_ = nullptr;
  QTabWidget* views_ = nullptr;
  QTreeWidget* topics_ = nullptr;
  QTreeWidget* documents_ = nullptr;
  QAction* choose_dfile_ = nullptr;
  QAction* open_folder_ = nullptr;
  QAction* open_report_ = nullptr;
  QAction* about_ = nullptr;

  bool initialized_ = false;
  bool close_pending_ = false;
  int close_result_ = Rejected;
  torvane::RunControl control_;
  std::shared_ptr<RunFeed> feed_;
  torvane::MessageSink previous_sink_;
  std::thread worker_;
  // Written by the worker, read once it has ended.
  bool run_prepared_ = false;
  int run_result_ = 1;

  // Of the run under way or last ended, on the dialog's thread.
  RunNotes notes_;
  QElapsedTimer run_clock_;
  qint64 first_progress_ms_ = -1;
  int32_t first_progress_done_ = 0;
  int32_t last_snapshot_iteration_ = -1;
  torvane::IdMap words_;
  std::string words_path_;
};

#endif  // TORVANE_APP_MAIN_DIALOG_H_
