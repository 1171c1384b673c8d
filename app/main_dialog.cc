#include "app/main_dialog.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "app/about_dialog.h"
#include "app/dialog_units.h"
#include "app/dropped_path.h"
#include "app/field_hints.h"
#include "app/likelihood_chart.h"
#include "app/results_view.h"
#include "app/run_results.h"
#include "run/run_sequence.h"
#include "util/text_number.h"

namespace {

constexpr char kStopQuestion[] = "运行尚未结束。要在当前迭代结束后停止运行并关闭窗口吗？";
constexpr char kStoppingNote[] = "正在停止：当前迭代结束后关闭窗口……";
constexpr char kAboutEntry[] = "关于 Torvane(&A)...";
constexpr char kChooseDataEntry[] = "选择数据文件(&F)...";
constexpr char kOpenFolderEntry[] = "打开模型文件夹(&O)";
constexpr char kOpenReportEntry[] = "打开模型报告(&R)";
constexpr char kRunningStatus[] = "正在运行……";

// Live snapshots are asked for at most this often, and never more often than keeps their cost
// below 1 / kSnapshotCostShare of the run's time.
constexpr auto kSnapshotGap = std::chrono::milliseconds(250);
constexpr double kSnapshotCostShare = 40.0;
constexpr int32_t kWordsPerTopic = 10;

// Engine lines kept in the log pane; older ones scroll away so a long run cannot fill memory.
constexpr int kLogLineLimit = 20000;

QLabel* AddLabel(QWidget* parent, const char* text, const QRect& geometry) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setGeometry(geometry);
  return label;
}

QLineEdit* AddEdit(QWidget* parent, const char* name, const QRect& geometry) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setGeometry(geometry);
  edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Paths may be long and numeric texts are passed as typed: nothing is cut or filtered here.
  edit->setMaxLength(std::numeric_limits<int>::max());
  return edit;
}

// Some desktop themes decorate standard buttons with icons; the dialog's boxes carry text only.
void PlainButtons(QMessageBox& box) {
  for (QAbstractButton* button : box.buttons()) button->setIcon(QIcon());
}

QString ClockText(double seconds) {
  const qint64 whole = static_cast<qint64>(seconds + 0.5);
  const QString minutes_seconds =
      QStringLiteral("%1:%2").arg(whole / 60 % 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
  return whole >= 3600
             ? QStringLiteral("%1:%2").arg(whole / 3600).arg(minutes_seconds, 5, QLatin1Char('0'))
             : minutes_seconds;
}

}  // namespace

// What the worker hands to the dialog's thread: engine text not yet shown, the iteration
// reached and the snapshots taken. At most one flush is queued at a time, so a fast run cannot
// flood the event queue.
struct CTorvaneDlg::RunFeed {
  using Clock = std::chrono::steady_clock;
  std::mutex mutex;
  std::string text;
  int32_t done = 0;
  int32_t total = 0;
  bool progress_seen = false;
  bool flush_queued = false;
  std::vector<std::pair<int32_t, double>> likelihoods;  // not yet drawn
  std::optional<torvane::RunSnapshot> snapshot;         // the latest, not yet shown
  std::string word_map_path;
  Clock::time_point next_snapshot;
};

CTorvaneDlg::CTorvaneDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_hIcon(QStringLiteral(":/torvane.png")),
      feed_(std::make_shared<RunFeed>()) {
  setObjectName(QStringLiteral("CTorvaneDlg"));
  setWindowTitle(QStringLiteral("Torvane"));
  setFont(DialogFont());
  message_hook = [this](const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok,
                    this);
    PlainButtons(box);
    box.exec();
  };
  confirm_hook = [this](const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text,
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    PlainButtons(box);
    return box.exec() == QMessageBox::Yes;
  };
  open_hook = [](const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
  };
  choose_file_hook = [this](const QString& start_folder) {
    return QFileDialog::getOpenFileName(
        this, QString::fromUtf8(kChooseDataEntry).remove(QStringLiteral("(&F)...")), start_folder,
        QStringLiteral("数据文件 (*.dat);;所有文件 (*)"));
  };
  BuildControls();
  setAcceptDrops(true);

  m_context.run.control = &control_;
  control_.snapshot_words = kWordsPerTopic;
  std::shared_ptr<RunFeed> feed = feed_;
  // Both run on the worker's thread, between two iterations.
  control_.on_iteration = [this, feed](int32_t done, int32_t total) {
    bool queue;
    {
      std::lock_guard<std::mutex> lock(feed->mutex);
      feed->done = done;
      feed->total = total;
      feed->progress_seen = true;
      // The last iteration always gives one, so the topics shown after the run are final.
      if (done == total || RunFeed::Clock::now() >= feed->next_snapshot) {
        feed->next_snapshot = RunFeed::Clock::time_point::max();
        control_.snapshot_requested = true;
      }
      queue = !std::exchange(feed->flush_queued, true);
    }
    if (queue)
      QMetaObject::invokeMethod(
          this, [this] { FlushFeed(); }, Qt::QueuedConnection);
  };
  control_.on_snapshot = [this, feed](const torvane::RunSnapshot& snapshot) {
    // The model is the worker's while it runs; its paths are read here, on its thread.
    std::string word_map_path = m_context.run.settings.dir + torvane::kWordMapFile;
    const auto cost = std::chrono::duration_cast<RunFeed::Clock::duration>(
        std::chrono::duration<double>(snapshot.seconds * kSnapshotCostShare));
    bool queue;
    {
      std::lock_guard<std::mutex> lock(feed->mutex);
      if (snapshot.log_likelihood) {
        feed->likelihoods.emplace_back(snapshot.iteration, *snapshot.log_likelihood);
      }
      feed->snapshot = snapshot;
      feed->word_map_path = std::move(word_map_path);
      feed->next_snapshot =
          RunFeed::Clock::now() + std::max<RunFeed::Clock::duration>(kSnapshotGap, cost);
      queue = !std::exchange(feed->flush_queued, true);
    }
    if (queue)
      QMetaObject::invokeMethod(
          this, [this] { FlushFeed(); }, Qt::QueuedConnection);
  };
}

CTorvaneDlg::~CTorvaneDlg() {
  if (worker_.joinable()) {
    control_.stop_requested = true;
    worker_.join();
    torvane::SetMessageSink(std::move(previous_sink_));
  }
  m_context.run.control = nullptr;
}

void CTorvaneDlg::BuildControls() {
  DialogUnits units(font());

  // The controls of the 320 x 119 template keep its geometry; the progress bar and the log
  // pane extend the window below it.
  template_area_ = new QWidget(this);
  template_area_->setObjectName(QStringLiteral("template"));
  template_area_->setGeometry(QRect(QPoint(0, 0), units.Size(320, 119)));

  task_ = new QComboBox(template_area_);
  task_->setObjectName(QStringLiteral("task"));
  task_->addItems({QStringLiteral("估计"), QStringLiteral("续估计"), QStringLiteral("推断")});
  // The template's 65 units are the height of the dropped list; closed, the box is as tall as
  // an edit.
  task_->setGeometry(units.Rect(49, 7, 65, 14));

  run_ = new QPushButton(QStringLiteral("运行"), template_area_);
  run_->setObjectName(QStringLiteral("run"));
  run_->setGeometry(units.Rect(264, 7, 38, 15));
  // Run is never the default button: Enter elsewhere in the dialog means OK.
  run_->setAutoDefault(false);
  run_->setDefault(false);
  connect(run_, &QPushButton::clicked, this, &CTorvaneDlg::OnRun);

  AddLabel(template_area_, "操作类型：", units.Rect(7, 10, 41, 8));
  AddLabel(template_area_, "Alpha:", units.Rect(7, 32, 25, 8));
  AddLabel(template_area_, "Beta:", units.Rect(116, 30, 21, 8));
  AddLabel(template_area_, "目录：", units.Rect(7, 54, 25, 8));
  AddLabel(template_area_, "文件：", units.Rect(116, 52, 25, 8));
  AddLabel(template_area_, "主题数：", units.Rect(7, 98, 33, 8));
  AddLabel(template_area_, "迭代次数：", units.Rect(7, 76, 41, 8));
  AddLabel(template_area_, "保存间隔：", units.Rect(116, 74, 41, 8));
  AddLabel(template_area_, "主题词数：", units.Rect(116, 96, 41, 8));
  AddLabel(template_area_, "模型文件：", units.Rect(226, 51, 41, 8));

  alpha_ = AddEdit(template_area_, "alpha", units.Rect(49, 29, 40, 14));
  beta_ = AddEdit(template_area_, "beta", units.Rect(157, 27, 40, 14));
  dir_ = AddEdit(template_area_, "dir", units.Rect(31, 50, 70, 14));
  dfile_ = AddEdit(template_area_, "dfile", units.Rect(146, 48, 70, 14));
  model_ = AddEdit(template_area_, "model", units.Rect(227, 70, 74, 14));
  niters_ = AddEdit(template_area_, "niters", units.Rect(49, 72, 40, 14));
  savestep_ = AddEdit(template_area_, "savestep", units.Rect(157, 70, 40, 14));
  ntopics_ = AddEdit(template_area_, "ntopics", units.Rect(49, 94, 40, 14));
  twords_ = AddEdit(template_area_, "twords", units.Rect(157, 93, 40, 14));

  QWidget* tab_order[] = {task_,  run_,    alpha_,    beta_,    dir_,   dfile_,
                          model_, niters_, savestep_, ntopics_, twords_};
  for (size_t i = 1; i < std::size(tab_order); ++i) setTabOrder(tab_order[i - 1], tab_order[i]);

  // Editing these never changes what a run passes; the hint only says what the engine will do.
  for (QLineEdit* edit : {alpha_, ntopics_}) {
    connect(edit, &QLineEdit::textChanged, this, &CTorvaneDlg::UpdateAlphaHint);
  }
  connect(task_, &QComboBox::currentIndexChanged, this, &CTorvaneDlg::UpdateAlphaHint);
  // Dropped paths fill the fields as a whole, wherever they land.
  for (QLineEdit* edit :
       {alpha_, beta_, dir_, dfile_, model_, niters_, savestep_, ntopics_, twords_}) {
    edit->installEventFilter(this);
  }

  alpha_hint_ = new QLabel(this);
  alpha_hint_->setObjectName(QStringLiteral("alpha_hint"));
  alpha_hint_->setGeometry(units.Rect(7, 119, 306, 10));

  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("progress"));
  progress_->setGeometry(units.Rect(7, 131, 306, 12));
  progress_->setRange(0, 1);
  progress_->setValue(0);
  progress_->setFormat(QStringLiteral("%v / %m"));
  progress_->setTextVisible(false);

  log_ = new QPlainTextEdit(this);
  log_->setObjectName(QStringLiteral("log"));
  log_->setGeometry(units.Rect(7, 166, 306, 64));
  log_->setReadOnly(true);
  log_->setLineWrapMode(QPlainTextEdit::NoWrap);
  log_->setMaximumBlockCount(kLogLineLimit);
  // Selectable with the mouse, but out of the tab order, which stays the template's.
  log_->setFocusPolicy(Qt::ClickFocus);

  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("status"));
  status_->setGeometry(units.Rect(7, 145, 306, 18));
  status_->setWordWrap(true);
  status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  status_->setTextFormat(Qt::PlainText);

  chart_ = new LikelihoodChart(this);
  chart_->setObjectName(QStringLiteral("chart"));
  chart_->setGeometry(units.Rect(7, 234, 120, 96));

  views_ = new QTabWidget(this);
  views_->setObjectName(QStringLiteral("views"));
  views_->setGeometry(units.Rect(131, 234, 182, 96));
  // Like the log pane, out of the tab order: Tab still cycles through the template's controls.
  views_->setFocusPolicy(Qt::ClickFocus);
  views_->tabBar()->setFocusPolicy(Qt::ClickFocus);
  topics_ = NewTopicTable(views_);
  documents_ = NewDocumentTable(views_);
  views_->addTab(topics_, QStringLiteral("主题"));
  views_->addTab(documents_, QStringLiteral("文档"));

  setFixedSize(units.Size(320, 336));
  UpdateAlphaHint();
}

RunRequestFields CTorvaneDlg::FieldsFromControls() const {
  RunRequestFields fields;
  fields.m_nTask = task_->currentIndex();
  const std::pair<QLineEdit*, std::string*> texts[] = {
      {alpha_, &fields.m_strAlpha},       {beta_, &fields.m_strBeta},
      {dir_, &fields.m_strDir},           {dfile_, &fields.m_strDfile},
      {model_, &fields.m_strModel},       {niters_, &fields.m_strNiters},
      {savestep_, &fields.m_strSavestep}, {ntopics_, &fields.m_strNtopics},
      {twords_, &fields.m_strTwords}};
  for (const auto& [edit, text] : texts) *text = edit->text().toStdString();
  return fields;
}

void CTorvaneDlg::ControlsFromFields(const RunRequestFields& fields) {
  const std::pair<QLineEdit*, const std::string*> texts[] = {
      {dir_, &fields.m_strDir}, {dfile_, &fields.m_strDfile}, {model_, &fields.m_strModel}};
  // Only texts that changed are set, so the cursor and undo history of the others stay.
  for (const auto& [edit, text] : texts) {
    const QString value = QString::fromStdString(*text);
    if (edit->text() != value) edit->setText(value);
  }
}

void CTorvaneDlg::DoDataExchange(bool save) {
  const std::pair<QLineEdit*, std::string*> texts[] = {
      {alpha_, &m_strAlpha},       {beta_, &m_strBeta},       {dir_, &m_strDir},
      {dfile_, &m_strDfile},       {model_, &m_strModel},     {niters_, &m_strNiters},
      {savestep_, &m_strSavestep}, {ntopics_, &m_strNtopics}, {twords_, &m_strTwords}};
  if (save) {
    m_nTask = task_->currentIndex();
    for (const auto& [edit, text] : texts) *text = edit->text().toStdString();
  } else {
    task_->setCurrentIndex(m_nTask);
    for (const auto& [edit, text] : texts) edit->setText(QString::fromStdString(*text));
  }
}

bool CTorvaneDlg::OnInitDialog() {
  DoDataExchange(false);
  // Qt cannot add to the window manager's own window menu, so the About entry lives in the
  // dialog's context menu, with F1 as its shortcut.
  about_ = new QAction(QString::fromUtf8(kAboutEntry), this);
  about_->setObjectName(QStringLiteral("about"));
  about_->setShortcut(QKeySequence(Qt::Key_F1));
  about_->setShortcutContext(Qt::WindowShortcut);
  connect(about_, &QAction::triggered, this, &CTorvaneDlg::OnAbout);

  choose_dfile_ = new QAction(QString::fromUtf8(kChooseDataEntry), this);
  choose_dfile_->setObjectName(QStringLiteral("choose_dfile"));
  connect(choose_dfile_, &QAction::triggered, this, &CTorvaneDlg::OnChooseDataFile);
  open_folder_ = new QAction(QString::fromUtf8(kOpenFolderEntry), this);
  open_folder_->setObjectName(QStringLiteral("open_folder"));
  connect(open_folder_, &QAction::triggered, this, &CTorvaneDlg::OnOpenModelFolder);
  open_report_ = new QAction(QString::fromUtf8(kOpenReportEntry), this);
  open_report_->setObjectName(QStringLiteral("open_report"));
  connect(open_report_, &QAction::triggered, this, &CTorvaneDlg::OnOpenReport);
  auto* separator = new QAction(this);
  separator->setSeparator(true);
  addActions({choose_dfile_, open_folder_, open_report_, separator, about_});
  UpdateMenuEntries();
  setContextMenuPolicy(Qt::ActionsContextMenu);
  setWindowIcon(m_hIcon);
  return true;
}

void CTorvaneDlg::showEvent(QShowEvent* event) {
  if (!initialized_) {
    initialized_ = true;
    if (OnInitDialog()) task_->setFocus(Qt::OtherFocusReason);
  }
  QDialog::showEvent(event);
}

void CTorvaneDlg::keyPressEvent(QKeyEvent* event) {
  bool enter = (event->key() == Qt::Key_Return && event->modifiers() == Qt::NoModifier) ||
               (event->key() == Qt::Key_Enter &&
                (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier);
  if (enter) {
    // The focused push button takes Enter; anywhere else Enter is OK.
    if (focusWidget() == run_) {
      if (run_->isEnabled()) run_->click();
    } else {
      accept();
    }
    return;
  }
  QDialog::keyPressEvent(event);  // Escape: reject()
}

bool CTorvaneDlg::event(QEvent* event) {
  // The entries' states follow the fields and the files, so they are settled as the menu opens.
  if (event->type() == QEvent::ContextMenu) UpdateMenuEntries();
  return QDialog::event(event);
}

bool CTorvaneDlg::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      // Text dragged from elsewhere is still the edit's; files and folders are the dialog's.
      if (!drop->mimeData()->hasUrls()) break;
      if (event->type() == QEvent::Drop) {
        dropEvent(drop);
      } else {
        dragMoveEvent(static_cast<QDragMoveEvent*>(event));
      }
      return true;
    }
    default:
      break;
  }
  return QDialog::eventFilter(watched, event);
}

namespace {

QStringList LocalPaths(const QMimeData* mime) {
  QStringList paths;
  if (mime == nullptr) return paths;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  return paths;
}

}  // namespace

void CTorvaneDlg::dragEnterEvent(QDragEnterEvent* event) { dragMoveEvent(event); }

void CTorvaneDlg::dragMoveEvent(QDragMoveEvent* event) {
  if (!IsRunning() && !LocalPaths(event->mimeData()).isEmpty()) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void CTorvaneDlg::dropEvent(QDropEvent* event) {
  if (DropPaths(LocalPaths(event->mimeData()))) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

bool CTorvaneDlg::DropPaths(const QStringList& paths) {
  if (IsRunning()) return false;
  RunRequestFields fields = FieldsFromControls();
  bool used = false;
  for (const QString& path : paths) {
    used = ApplyDroppedPath(QDir::cleanPath(path).toStdString(), fields) || used;
  }
  if (used) ControlsFromFields(fields);
  return used;
}

void CTorvaneDlg::OnChooseDataFile() {
  if (IsRunning() || !choose_file_hook) return;
  const RunRequestFields fields = FieldsFromControls();
  const QString chosen = choose_file_hook(QString::fromStdString(ModelFolder(fields)));
  if (chosen.isEmpty()) return;
  RunRequestFields changed = fields;
  if (ApplyChosenDataFile(QDir::cleanPath(chosen).toStdString(), changed)) {
    ControlsFromFields(changed);
  }
}

void CTorvaneDlg::OnOpenModelFolder() {
  const QString folder = QString::fromStdString(ModelFolder(FieldsFromControls()));
  if (QFileInfo(folder).isDir() && open_hook) open_hook(QDir::cleanPath(folder));
}

void CTorvaneDlg::OnOpenReport() {
  for (const std::string& page : ReportPages(FieldsFromControls())) {
    const QString path = QString::fromStdString(page);
    if (QFileInfo(path).isFile()) {
      if (open_hook) open_hook(QDir::cleanPath(path));
      return;
    }
  }
}

void CTorvaneDlg::UpdateMenuEntries() {
  if (open_folder_ == nullptr) return;
  const RunRequestFields fields = FieldsFromControls();
  open_folder_->setEnabled(QFileInfo(QString::fromStdString(ModelFolder(fields))).isDir());
  bool report = false;
  for (const std::string& page : ReportPages(fields)) {
    report = report || QFileInfo(QString::fromStdString(page)).isFile();
  }
  open_report_->setEnabled(report);
  choose_dfile_->setEnabled(!IsRunning());
}

void CTorvaneDlg::UpdateAlphaHint() {
  if (alpha_hint_ == nullptr) return;
  const RunRequestFields fields = FieldsFromControls();
  const std::optional<double> alpha = EngineAlpha(fields);
  QString hint;
  if (!alpha) {
    hint = QStringLiteral("续估计和推断使用已保存模型的 alpha。");
  } else if (fields.m_strAlpha == kInitialAlpha ||
             !(torvane::ParseDouble(fields.m_strAlpha) >= 0)) {
    // Unchanged, the field is not passed, and the engine takes 50 / topics; a negative text is
    // passed, and the engine does the same.
    hint = QStringLiteral("Alpha %1：引擎将使用 50 / %2 = %3")
               .arg(fields.m_strAlpha == kInitialAlpha ? QStringLiteral("未修改")
                                                       : QStringLiteral("不是非负数"))
               .arg(EngineTopicCount(fields))
               .arg(QString::number(*alpha, 'g', 6));
  }
  alpha_hint_->setText(hint);
}

void CTorvaneDlg::done(int result) {
  if (IsRunning()) {
    if (close_pending_) return;
    if (!Confirm(QString::fromUtf8(kStopQuestion))) return;
    // The run may have ended while the question was open; then close at once.
    if (IsRunning()) {
      close_pending_ = true;
      close_result_ = result;
      control_.stop_requested = true;
      log_->appendPlainText(QString::fromUtf8(kStoppingNote));
      return;
    }
  }
  if (result == Accepted) DoDataExchange(true);
  QDialog::done(result);
}

void CTorvaneDlg::OnRun() {
  if (IsRunning()) return;
  DoDataExchange(true);
  if (const char* message = AppendRunRequest(*this, m_context)) {
    ShowMessage(QString::fromUtf8(message));
    return;
  }
  StartRun();
}

void CTorvaneDlg::OnAbout() {
  CAboutDlg about(this);
  about.exec();
}

void CTorvaneDlg::StartRun() {
  {
    std::lock_guard<std::mutex> lock(feed_->mutex);
    feed_->text.clear();
    feed_->progress_seen = false;
    feed_->done = feed_->total = 0;
    feed_->likelihoods.clear();
    feed_->snapshot.reset();
    feed_->next_snapshot = RunFeed::Clock::now();  // the first iteration gives one
  }
  control_.stop_requested = false;
  control_.snapshot_requested = false;
  progress_->setRange(0, 0);  // busy until the first iteration reports
  progress_->setTextVisible(false);
  status_->setText(QString::fromUtf8(kRunningStatus));
  status_->setToolTip(QString());
  notes_.Clear();
  run_clock_.start();
  first_progress_ms_ = -1;
  last_snapshot_iteration_ = -1;
  words_.clear();
  words_path_.clear();
  chart_->Clear();
  chart_->SetTitle(m_context.task_index == 2 ? QStringLiteral("留出对数似然 / 词")
                                             : QStringLiteral("对数似然 / 词"));
  topics_->clear();
  documents_->clear();
  views_->setCurrentWidget(topics_);
  run_prepared_ = false;
  run_result_ = 1;

  // The engine's lines still reach wherever they went before (standard output by default),
  // and are copied into the log pane.
  std::shared_ptr<RunFeed> feed = feed_;
  auto forward = std::make_shared<torvane::MessageSink>();
  previous_sink_ = torvane::SetMessageSink([this, feed, forward](std::string_view text) {
    if (*forward) {
      (*forward)(text);
    } else {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    }
    bool queue;
    {
      std::lock_guard<std::mutex> lock(feed->mutex);
      feed->text.append(text);
      queue = !std::exchange(feed->flush_queued, true);
    }
    if (queue)
      QMetaObject::invokeMethod(
          this, [this] { FlushFeed(); }, Qt::QueuedConnection);
  });
  *forward = previous_sink_;

  SetRunning(true);
  try {
    worker_ = std::thread([this] {
      try {
        run_prepared_ = m_context.PrepareRun();
        if (run_prepared_) run_result_ = torvane::RunTask(m_context.run);
      } catch (const std::bad_alloc&) {
        m_context.options.clear();
        torvane::Emit("Out of memory: the run was abandoned.\n");
      } catch (const std::exception& error) {
        m_context.options.clear();
        torvane::Emit(std::string("The run was abandoned: ") + error.what() + "\n");
      }
      QMetaObject::invokeMethod(
          this, [this] { OnWorkerEnded(); }, Qt::QueuedConnection);
    });
  } catch (const std::system_error& error) {
    m_context.options.clear();
    torvane::Emit(std::string("Cannot start the run: ") + error.what() + "\n");
    QMetaObject::invokeMethod(
        this, [this] { OnWorkerEnded(); }, Qt::QueuedConnection);
  }
}

void CTorvaneDlg::SetRunning(bool running) {
  QWidget* controls[] = {task_,  run_,    alpha_,    beta_,    dir_,   dfile_,
                         model_, niters_, savestep_, ntopics_, twords_};
  for (QWidget* control : controls) control->setEnabled(!running);
  // Disabling moved the focus off the Run button; give it back, as a click leaves it there.
  if (!running && focusWidget() == nullptr) run_->setFocus(Qt::OtherFocusReason);
}

void CTorvaneDlg::FlushFeed() {
  std::string text;
  int32_t done;
  int32_t total;
  bool progress_seen;
  std::vector<std::pair<int32_t, double>> likelihoods;
  std::optional<torvane::RunSnapshot> snapshot;
  std::string word_map_path;
  {
    std::lock_guard<std::mutex> lock(feed_->mutex);
    text.swap(feed_->text);
    done = feed_->done;
    total = feed_->total;
    progress_seen = feed_->progress_seen;
    feed_->flush_queued = false;
    likelihoods.swap(feed_->likelihoods);
    snapshot.swap(feed_->snapshot);
    word_map_path = feed_->word_map_path;
  }
  for (const auto& [iteration, value] : likelihoods) chart_->AddPoint(iteration, value);
  if (snapshot) ShowSnapshot(*snapshot, word_map_path);
  if (!text.empty()) {
    notes_.Add(text);
    QScrollBar* bar = log_->verticalScrollBar();
    bool follow = bar->value() == bar->maximum();
    // A cursor of its own leaves a selection the user made in the pane alone.
    QTextCursor end(log_->document());
    end.movePosition(QTextCursor::End);
    end.insertText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    if (follow) bar->setValue(bar->maximum());
  }
  if (progress_seen) ShowProgress(done, total);
}

void CTorvaneDlg::ShowProgress(int32_t done, int32_t total) {
  progress_->setRange(0, total);
  progress_->setValue(done);
  progress_->setTextVisible(true);
  const qint64 now = run_clock_.elapsed();
  if (first_progress_ms_ < 0) {
    first_progress_ms_ = now;
    first_progress_done_ = done;
  }
  // The rate since the first iteration reported, once it has a second or so to go on.
  const double seconds = static_cast<double>(now - first_progress_ms_) / 1000.0;
  const int32_t counted = done - first_progress_done_;
  QString format = QStringLiteral("%v / %m");
  if (seconds >= 1.0 && counted > 0) {
    const double rate = counted / seconds;
    format += QStringLiteral("  ·  每秒 %1 次").arg(QString::number(rate, 'f', rate < 10 ? 2 : 1));
    if (done < total) {
      format += QStringLiteral("  ·  剩余 %1").arg(ClockText((total - done) / rate));
    }
  }
  progress_->setFormat(format);
}

void CTorvaneDlg::ShowSnapshot(const torvane::RunSnapshot& snapshot,
                               const std::string& word_map_path) {
  // The word map is written by the set-up and not changed by the loop: read it once per run.
  if (word_map_path != words_path_) {
    words_ = ReadWordsOfIds(word_map_path);
    words_path_ = word_map_path;
  }
  ShowTopics(topics_, snapshot, words_);
  last_snapshot_iteration_ = snapshot.iteration;
}

void CTorvaneDlg::OnWorkerEnded() {
  if (worker_.joinable()) worker_.join();
  torvane::SetMessageSink(std::move(previous_sink_));
  previous_sink_ = nullptr;
  FlushFeed();
  if (!feed_->progress_seen) progress_->setRange(0, 1);  // no iteration ran: leave the bar idle
  RunOutcome outcome;
  outcome.task = m_context.task_index;
  outcome.prepared = run_prepared_;
  outcome.result = run_result_;
  outcome.seconds = static_cast<double>(run_clock_.elapsed()) / 1000.0;
  const torvane::TopicModel& model = m_context.run.model;
  const torvane::Settings& settings = m_context.run.settings;
  outcome.iteration = settings.task == torvane::kTaskInfer ? model.new_liter : model.liter;
  outcome.saved_name = settings.task == torvane::kTaskInfer ? settings.dfile : "model-final";
  status_->setText(QString::fromStdString(RunStatusText(outcome, notes_.Lines())));
  status_->setToolTip(status_->text());  // two lines may not hold a long reason
  if (outcome.prepared && outcome.result == 0) {
    // The run's files are saved whatever becomes of this view of them.
    try {
      ShowResults(outcome);
    } catch (const std::exception&) {
      status_->setText(status_->text() + QStringLiteral("（结果太大，无法显示）"));
    }
  }
  SetRunning(false);
  if (close_pending_) {
    close_pending_ = false;
    emit RunEnded();
    done(close_result_);
    return;
  }
  ShowMessage(QString::fromUtf8(kRunEndedMessage));
  emit RunEnded();
}

void CTorvaneDlg::ShowResults(const RunOutcome& outcome) {
  const torvane::TopicModel& model = m_context.run.model;
  const torvane::Settings& settings = m_context.run.settings;
  const bool inference = settings.task == torvane::kTaskInfer;
  // The last iteration gave a snapshot; a run of no iterations did not, and is read here.
  if (last_snapshot_iteration_ != outcome.iteration) {
    ShowSnapshot(torvane::TakeRunSnapshot(model, inference, outcome.iteration, kWordsPerTopic),
                 settings.dir + torvane::kWordMapFile);
  }
  if (inference) {
    ShowDocuments(documents_, model,
                  ReadDocumentNames(settings.dir + settings.dfile, model.new_ndocs));
    views_->setCurrentWidget(documents_);
  }
}

void CTorvaneDlg::ShowMessage(const QString& text) {
  if (message_hook) message_hook(text);
}

bool CTorvaneDlg::Confirm(const QString& text) { return confirm_hook ? confirm_hook(text) : true; }
