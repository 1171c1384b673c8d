#include "app/main_dialog.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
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
#include "run/run_sequence.h"

namespace {

constexpr char kStopQuestion[] = "运行尚未结束。要在当前迭代结束后停止运行并关闭窗口吗？";
constexpr char kStoppingNote[] = "正在停止：当前迭代结束后关闭窗口……";
constexpr char kAboutEntry[] = "关于 Torvane(&A)...";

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

}  // namespace

// What the worker hands to the dialog's thread: engine text not yet shown and the iteration
// reached. At most one flush is queued at a time, so a fast run cannot flood the event queue.
struct CTorvaneDlg::RunFeed {
  std::mutex mutex;
  std::string text;
  int32_t done = 0;
  int32_t total = 0;
  bool progress_seen = false;
  bool flush_queued = false;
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
  BuildControls();

  m_context.run.control = &control_;
  std::shared_ptr<RunFeed> feed = feed_;
  control_.on_iteration = [this, feed](int32_t done, int32_t total) {
    bool queue;
    {
      std::lock_guard<std::mutex> lock(feed->mutex);
      feed->done = done;
      feed->total = total;
      feed->progress_seen = true;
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

  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("progress"));
  progress_->setGeometry(units.Rect(7, 119, 306, 12));
  progress_->setRange(0, 1);
  progress_->setValue(0);
  progress_->setFormat(QStringLiteral("%v / %m"));
  progress_->setTextVisible(false);

  log_ = new QPlainTextEdit(this);
  log_->setObjectName(QStringLiteral("log"));
  log_->setGeometry(units.Rect(7, 135, 306, 100));
  log_->setReadOnly(true);
  log_->setLineWrapMode(QPlainTextEdit::NoWrap);
  log_->setMaximumBlockCount(kLogLineLimit);
  // Selectable with the mouse, but out of the tab order, which stays the template's.
  log_->setFocusPolicy(Qt::ClickFocus);

  setFixedSize(units.Size(320, 242));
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
  addAction(about_);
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
  }
  control_.stop_requested = false;
  progress_->setRange(0, 0);  // busy until the first iteration reports
  progress_->setTextVisible(false);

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
        if (m_context.PrepareRun()) torvane::RunTask(m_context.run);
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
  {
    std::lock_guard<std::mutex> lock(feed_->mutex);
    text.swap(feed_->text);
    done = feed_->done;
    total = feed_->total;
    progress_seen = feed_->progress_seen;
    feed_->flush_queued = false;
  }
  if (!text.empty()) {
    QScrollBar* bar = log_->verticalScrollBar();
    bool follow = bar->value() == bar->maximum();
    // A cursor of its own leaves a selection the user made in the pane alone.
    QTextCursor end(log_->document());
    end.movePosition(QTextCursor::End);
    end.insertText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    if (follow) bar->setValue(bar->maximum());
  }
  if (progress_seen) {
    progress_->setRange(0, total);
    progress_->setValue(done);
    progress_->setTextVisible(true);
  }
}

void CTorvaneDlg::OnWorkerEnded() {
  if (worker_.joinable()) worker_.join();
  torvane::SetMessageSink(std::move(previous_sink_));
  previous_sink_ = nullptr;
  FlushFeed();
  if (!feed_->progress_seen) progress_->setRange(0, 1);  // no iteration ran: leave the bar idle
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

void CTorvaneDlg::ShowMessage(const QString& text) {
  if (message_hook) message_hook(text);
}

bool CTorvaneDlg::Confirm(const QString& text) { return confirm_hook ? confirm_hook(text) : true; }
