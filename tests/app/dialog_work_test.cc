// The dialog as a place to work: the live chart and topics of a run, the status line and the
// results after it, drag and drop, the context menu's entries and the alpha hint. None of it
// changes what a run request passes.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/dialog_units.h"
#include "app/likelihood_chart.h"
#include "app/main_dialog.h"
#include "app/run_outcome.h"
#include "dialog_test_support.h"
#include "support/test_support.h"
#include "util/output.h"

namespace {

using torvane::testing::ReadFile;
using torvane::testing::ScratchDir;
using torvane::testing::WriteFile;

// Documents each drawn from one of three disjoint vocabularies ("a0".."a9", "b..", "c.."), so
// three topics can form.
std::string BlockCorpus(int docs, int length) {
  std::string text = std::to_string(docs) + "\n";
  unsigned state = 99;
  for (int d = 0; d < docs; ++d) {
    for (int n = 0; n < length; ++n) {
      state = state * 1103515245u + 12345u;
      text += (n ? " " : "") + std::string(1, static_cast<char>('a' + d % 3)) +
              std::to_string((state >> 16) % 10);
    }
    text += "\n";
  }
  return text;
}

// Sends a drag of `urls` onto `target` (the dialog or one of its fields), then the drop; true
// when both were accepted.
bool DragAndDrop(QWidget* target, const QList<QUrl>& urls) {
  QMimeData mime;
  mime.setUrls(urls);
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

class WorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog_ = std::make_unique<CTorvaneDlg>();
    dialog_->message_hook = [this](const QString& text) {
      messages_.push_back(text.toStdString());
    };
    dialog_->open_hook = [this](const QString& path) { opened_.push_back(path.toStdString()); };
    dialog_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
  }

  QLineEdit* Edit(const char* name) { return dialog_->findChild<QLineEdit*>(name); }
  std::string Text(const char* name) { return Edit(name)->text().toStdString(); }
  QLabel* Label(const char* name) { return dialog_->findChild<QLabel*>(name); }
  std::string Status() { return Label("status")->text().toStdString(); }
  QTreeWidget* Table(const char* name) { return dialog_->findChild<QTreeWidget*>(name); }
  LikelihoodChart* Chart() { return dialog_->findChild<LikelihoodChart*>("chart"); }

  void Type(const char* name, const std::string& text) {
    QLineEdit* edit = Edit(name);
    edit->setFocus();
    edit->selectAll();
    if (text.empty()) {
      QTest::keyClick(edit, Qt::Key_Delete);
    } else {
      QTest::keyClicks(edit, QString::fromStdString(text));
    }
  }

  // Runs the request the fields hold and waits for its end; the completion box is always shown.
  void RunToEnd() {
    messages_.clear();
    QTest::mouseClick(dialog_->findChild<QPushButton*>("run"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([this] { return !dialog_->IsRunning() && !messages_.empty(); }));
    EXPECT_EQ(messages_, std::vector<std::string>{"运行结束！"});
  }

  // The options the fields as they stand would pass.
  torvane::OptionList Request() {
    dialog_->DoDataExchange(true);
    torvane::RunContext context;
    EXPECT_EQ(AppendRunRequest(*dialog_, context), nullptr);
    return context.options;
  }

  std::unique_ptr<CTorvaneDlg> dialog_;
  std::vector<std::string> messages_;
  std::vector<std::string> opened_;
};

TEST_F(WorkTest, ChartAndTopicsFillDuringARunAndTheResultsStayAfterIt) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFile(dir.File("trn.dat"), BlockCorpus(90, 40)));
  torvane::MessageCapture capture;
  Type("dir", dir.path());
  Type("dfile", "trn.dat");
  Type("alpha", "0.1");
  Type("ntopics", "3");
  Type("niters", "1500");
  Type("savestep", "0");
  messages_.clear();
  QTest::mouseClick(dialog_->findChild<QPushButton*>("run"), Qt::LeftButton);
  EXPECT_EQ(Status(), "正在运行……");
  // The first iteration gives a snapshot: the topics and the chart fill while the run goes on.
  ASSERT_TRUE(WaitFor([this] { return Table("topics")->topLevelItemCount() == 3; }));
  const bool seen_running = dialog_->IsRunning();
  EXPECT_GE(Chart()->points().size(), 1u);
  if (seen_running) {
    // The fields are the run's until it ends: nothing dropped lands in them.
    ScratchDir other;
    ASSERT_TRUE(WriteFile(other.File("other.dat"), "1\nx\n"));
    EXPECT_FALSE(DragAndDrop(
        dialog_.get(), {QUrl::fromLocalFile(QString::fromStdString(other.File("other.dat")))}));
    EXPECT_EQ(Text("dfile"), "trn.dat");
  }
  ASSERT_TRUE(WaitFor([this] { return !dialog_->IsRunning() && !messages_.empty(); }));
  EXPECT_EQ(messages_, std::vector<std::string>{"运行结束！"});
  if (!seen_running) std::cout << "[ NOTE ] the run ended before its first snapshot was shown\n";

  // The last iteration always gives one, so the chart ends there and the topics are final.
  const std::vector<QPointF>& points = Chart()->points();
  ASSERT_GE(points.size(), 2u);
  EXPECT_EQ(points.front().x(), 1);
  EXPECT_EQ(points.back().x(), 1500);
  EXPECT_GT(points.back().y(), points.front().y());  // the topics formed
  EXPECT_LT(points.back().y(), 0);
  double share = 0;
  for (int k = 0; k < 3; ++k) {
    QTreeWidgetItem* item = Table("topics")->topLevelItem(k);
    EXPECT_EQ(item->text(0), QString::number(k));
    share += item->text(1).chopped(1).toDouble();
    const QStringList words = item->text(2).split(' ');
    EXPECT_EQ(words.size(), 10) << item->text(2).toStdString();
    for (const QString& word : words)
      EXPECT_TRUE(word.size() == 2 && word[0] <= 'c') << word.toStdString();
  }
  EXPECT_NEAR(share, 100.0, 0.2);
  EXPECT_EQ(Status().rfind("运行成功：模型已保存为 model-final（第 1500 次迭代，用时 ", 0), 0u)
      << Status();
  // What was printed is what an unwatched run prints: no likelihood lines among it.
  EXPECT_EQ(capture.text().find("og-likelihood"), std::string::npos);
  EXPECT_EQ(Table("documents")->topLevelItemCount(), 0);
}

TEST_F(WorkTest, StatusLineSaysHowEachRunEnded) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFile(dir.File("trn.dat"), BlockCorpus(12, 10)));
  ASSERT_TRUE(WriteFile(dir.File("empty.dat"), "0\n"));
  torvane::MessageCapture capture;
  struct Case {
    const char* what;
    int task;
    std::string dfile, model;
    std::string status_head;
    std::string reason;  // a line of the engine's that the status line must give
  } cases[] = {
      {"estimate", 0, "trn.dat", "", "运行成功：模型已保存为 model-final（第 5 次迭代", ""},
      {"a missing data file", 0, "missing.dat", "", "运行失败（未能开始采样）：",
       "Cannot open file " + dir.File("missing.dat") + " to read! Fail to read training data!"},
      {"an empty corpus", 0, "empty.dat", "", "运行失败（未能开始采样）：",
       "Fail to read training data!"},
      {"a model without parameters", 1, "", "nosuch", "运行失败（未能开始采样）：",
       "nosuch.others"},
      {"continue", 1, "", "model-final", "运行成功：模型已保存为 model-final（第 10 次迭代", ""},
      {"infer", 2, "trn.dat", "model-final", "运行成功：推断结果已保存为 trn.dat（第 5 次迭代", ""},
      {"new data that is missing", 2, "gone.dat", "model-final", "运行失败（未能开始采样）：",
       "Fail to read new data!"},
  };
  Type("dir", dir.path());
  Type("niters", "5");
  Type("ntopics", "2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dialog_->findChild<QComboBox*>("task")->setCurrentIndex(c.task);
    Type("dfile", c.dfile);
    Type("model", c.model);
    RunToEnd();
    EXPECT_EQ(Status().rfind(c.status_head, 0), 0u) << Status();
    EXPECT_NE(Status().find(c.reason), std::string::npos) << Status();
  }

  // A directory in the place of a file of the final model: the run fails before sampling and
  // names the file.
  std::filesystem::remove(dir.File("model-final.tassign"));
  std::filesystem::create_directories(dir.File("model-final.tassign") + "/in-the-way");
  dialog_->findChild<QComboBox*>("task")->setCurrentIndex(0);
  Type("dfile", "trn.dat");
  RunToEnd();
  EXPECT_EQ(Status().rfind("运行失败（未能开始采样）：", 0), 0u) << Status();
  EXPECT_NE(Status().find("model-final.tassign"), std::string::npos) << Status();
}

TEST(RunOutcomeTest, NotesKeepTheProblemsAndLeaveTheProgress) {
  RunNotes notes;
  notes.Add("Sampling 5 iterations!\nIteration 1 ...\nCannot open fi");
  notes.Add("le x to write!\r\nSaving the final model!\n");
  notes.Add("no line end");
  EXPECT_EQ(notes.Lines(),
            (std::vector<std::string>{"Cannot open file x to write!", "no line end"}));
  RunOutcome failed;
  EXPECT_EQ(RunStatusText(failed, {}), "运行失败（未能开始采样）：引擎没有说明原因。");
  // A run that sampled and then failed (its final save) says why all the same.
  RunOutcome failed_at_the_end{0, true, 1, 7, "", 1.25};
  EXPECT_EQ(RunStatusText(failed_at_the_end, {"Cannot open file m.tassign to save!"}),
            "运行失败：Cannot open file m.tassign to save!");
  RunOutcome saved_with_a_warning{0, true, 0, 7, "model-final", 1.25};
  EXPECT_EQ(RunStatusText(saved_with_a_warning, {"a", "b", "c", "d"}),
            "运行成功：模型已保存为 model-final（第 7 次迭代，用时 1.2 秒）。引擎提示：a b c …");
}

TEST_F(WorkTest, DroppedFilesAndFoldersFillTheFieldsAsTyped) {
  ScratchDir dir;
  const std::string folder = dir.path().substr(0, dir.path().size() - 1);  // no final "/"
  ASSERT_TRUE(WriteFile(dir.File("trn.dat"), BlockCorpus(6, 5)));
  ASSERT_TRUE(WriteFile(dir.File("model-00020.others"), ""));
  ASSERT_TRUE(WriteFile(dir.File("model-00100.others"), ""));
  ASSERT_TRUE(WriteFile(dir.File("model-00100.phi"), ""));
  auto url = [&dir](const std::string& name) {
    return QUrl::fromLocalFile(QString::fromStdString(dir.File(name)));
  };

  // A folder: its path, and its latest saved model.
  EXPECT_TRUE(DragAndDrop(dialog_.get(), {QUrl::fromLocalFile(QString::fromStdString(folder))}));
  EXPECT_EQ(Text("dir"), folder);
  EXPECT_EQ(Text("model"), "model-00100");
  ASSERT_TRUE(WriteFile(dir.File("model-final.others"), ""));
  EXPECT_TRUE(DragAndDrop(Edit("alpha"), {url("")}));  // onto a field: the same
  EXPECT_EQ(Text("model"), "model-final");
  EXPECT_EQ(Text("alpha"), "0.5");

  // A data file onto the data file field, from another folder: its folder and name.
  Type("dir", "elsewhere");
  EXPECT_TRUE(DragAndDrop(Edit("dfile"), {url("trn.dat")}));
  EXPECT_EQ(Text("dir"), folder);
  EXPECT_EQ(Text("dfile"), "trn.dat");
  EXPECT_EQ(Request(), (torvane::OptionList{"-dfile", "trn.dat", "-dir", folder}));

  // A file of a saved model: its folder and model name.
  Type("model", "");
  EXPECT_TRUE(DragAndDrop(dialog_.get(), {url("model-00100.phi")}));
  EXPECT_EQ(Text("model"), "model-00100");

  // Nothing that exists, and nothing local, leaves the fields alone.
  EXPECT_FALSE(DragAndDrop(dialog_.get(), {url("missing.dat")}));
  EXPECT_FALSE(DragAndDrop(dialog_.get(), {QUrl("https://example.org/trn.dat")}));
  EXPECT_EQ(Text("dfile"), "trn.dat");
  // Plain text dragged onto a field is still the field's own business.
  QMimeData text;
  text.setText("typed");
  QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Edit("model"), &enter);
  EXPECT_TRUE(enter.isAccepted());
}

TEST_F(WorkTest, TheAlphaHintFollowsTheTopicsAndTheRequestStaysAsTyped) {
  const struct {
    int task;
    std::string alpha, ntopics, hint;
  } cases[] = {
      {0, "0.5", "100", "Alpha 未修改：引擎将使用 50 / 100 = 0.5"},
      {0, "0.5", "20", "Alpha 未修改：引擎将使用 50 / 20 = 2.5"},
      {0, "0.5", "3", "Alpha 未修改：引擎将使用 50 / 3 = 16.6667"},
      {0, "0.5", "abc", "Alpha 未修改：引擎将使用 50 / 100 = 0.5"},  // read as 0: unchanged
      {0, "0.5", "-4", "Alpha 未修改：引擎将使用 50 / 100 = 0.5"},
      {0, "0.50", "20", ""},  // edited: the field's own text is passed
      {0, "-1", "20", "Alpha 不是非负数：引擎将使用 50 / 20 = 2.5"},
      {1, "0.5", "20", "续估计和推断使用已保存模型的 alpha。"},
      {2, "0.5", "20", "续估计和推断使用已保存模型的 alpha。"},
  };
  Type("dfile", "trn.dat");
  Type("dir", "models");
  Type("model", "model-final");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alpha + " " + c.ntopics + " task " + std::to_string(c.task));
    dialog_->findChild<QComboBox*>("task")->setCurrentIndex(c.task);
    Type("alpha", c.alpha);
    Type("ntopics", c.ntopics);
    EXPECT_EQ(Label("alpha_hint")->text().toStdString(), c.hint);
    EXPECT_EQ(Text("alpha"), c.alpha);
  }
  // Nothing below the template joins the tab order: from the last field Tab goes round to the
  // task list.
  Edit("twords")->setFocus();
  QTest::keyClick(Edit("twords"), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), dialog_->findChild<QComboBox*>("task"));
  // The hint is only shown: topics 20 with alpha at its initial text passes no -alpha.
  dialog_->findChild<QComboBox*>("task")->setCurrentIndex(0);
  Type("alpha", "0.5");
  Type("ntopics", "20");
  EXPECT_EQ(Request(),
            (torvane::OptionList{"-dfile", "trn.dat", "-dir", "models", "-ntopics", "20"}));
}

// Opens the dialog's context menu and hands it to `use`, which must close it.
void WithContextMenu(CTorvaneDlg& dialog, const std::function<void(QMenu*)>& use) {
  bool seen = false;
  ModalAnswerer answerer([&](QWidget* window) {
    auto* menu = qobject_cast<QMenu*>(window);
    ASSERT_NE(menu, nullptr);
    seen = true;
    use(menu);
  });
  QPoint inside(5, 5);
  QContextMenuEvent event(QContextMenuEvent::Mouse, inside, dialog.mapToGlobal(inside));
  QApplication::sendEvent(&dialog, &event);
  EXPECT_TRUE(seen);
}

QAction* Entry(QMenu* menu, const QString& text) {
  for (QAction* action : menu->actions()) {
    if (action->text() == text) return action;
  }
  ADD_FAILURE() << "no entry " << text.toStdString();
  return nullptr;
}

TEST_F(WorkTest, ContextMenuOpensTheFolderAndTheReportAndChoosesTheDataFile) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFile(dir.File("new.dat"), "1\nx\n"));
  QString start;
  dialog_->choose_file_hook = [&](const QString& folder) {
    start = folder;
    return QString::fromStdString(dir.File("new.dat"));
  };
  Type("dir", dir.path());
  std::vector<bool> enabled;
  WithContextMenu(*dialog_, [&](QMenu* menu) {
    const QStringList texts = {"选择数据文件(&F)...", "打开模型文件夹(&O)", "打开模型报告(&R)",
                               "关于 Torvane(&A)..."};
    for (const QString& text : texts) {
      if (QAction* entry = Entry(menu, text)) enabled.push_back(entry->isEnabled());
    }
    menu->close();
  });
  EXPECT_EQ(enabled, (std::vector<bool>{true, true, false, true}));  // no report yet

  dialog_->findChild<QAction*>("choose_dfile")->trigger();
  EXPECT_EQ(start.toStdString(), dir.path());
  EXPECT_EQ(Text("dfile"), "new.dat");
  EXPECT_EQ(Text("dir") + "/", dir.path());

  dialog_->findChild<QAction*>("open_folder")->trigger();
  ASSERT_TRUE(WriteFile(dir.File("model-final-report/index.html"), "") ||
              (std::filesystem::create_directory(dir.File("model-final-report")) &&
               WriteFile(dir.File("model-final-report/index.html"), "")));
  WithContextMenu(*dialog_, [&](QMenu* menu) {
    QAction* report = Entry(menu, "打开模型报告(&R)");
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(report->isEnabled());
    menu->setActiveAction(report);
    QTest::keyClick(menu, Qt::Key_Return);
  });
  EXPECT_TRUE(WaitFor([this] { return opened_.size() == 2; }, 5000));
  const std::string folder = dir.path().substr(0, dir.path().size() - 1);
  EXPECT_EQ(opened_, (std::vector<std::string>{folder, folder + "/model-final-report/index.html"}));
  EXPECT_TRUE(messages_.empty());
}

TEST_F(WorkTest, InferenceListsEachNewDocumentsTopTopicsByName) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFile(dir.File("trn.dat"), BlockCorpus(30, 20)));
  ASSERT_TRUE(WriteFile(dir.File("new.dat"), "3\na1 a2 a3\nb1 b2\nc1\n"));
  // CRLF line ends, a name far too long to show whole, and one name short.
  ASSERT_TRUE(WriteFile(dir.File("new.names"), "first.txt\r\n" + std::string(5000, 's') + "\n"));
  torvane::MessageCapture capture;
  Type("dir", dir.path());
  Type("dfile", "trn.dat");
  Type("ntopics", "3");
  Type("niters", "50");
  RunToEnd();
  dialog_->findChild<QComboBox*>("task")->setCurrentIndex(2);
  Type("model", "model-final");
  Type("dfile", "new.dat");
  RunToEnd();
  EXPECT_EQ(Status().rfind("运行成功：推断结果已保存为 new.dat（第 50 次迭代", 0), 0u) << Status();
  QTreeWidget* documents = Table("documents");
  ASSERT_EQ(documents->topLevelItemCount(), 3);
  EXPECT_EQ(documents->topLevelItem(0)->text(0), "first.txt");
  EXPECT_EQ(documents->topLevelItem(1)->text(0).toStdString(), std::string(300, 's') + "…");
  EXPECT_EQ(documents->topLevelItem(2)->text(0), "3");
  // Three topics, heaviest first, with their weights from the document's row of theta.
  const QStringList first = documents->topLevelItem(0)->text(1).split(", ");
  ASSERT_EQ(first.size(), 3);
  double last = 101;
  for (const QString& entry : first) {
    const double weight = entry.section('(', 1).chopped(2).toDouble();
    EXPECT_LE(weight, last);
    last = weight;
  }
  EXPECT_EQ(Table("topics")->topLevelItemCount(), 3);
}

TEST(DialogScreenshotTest, TheDialogDuringARunOfTheBundledCorpus) {
  // The bundled corpus, copied to a scratch folder that is the working directory, so the fields
  // read as a user's would and the run writes nothing into the tree.
  ScratchDir scratch;
  std::filesystem::create_directory(scratch.File("examples"));
  std::filesystem::copy_file(TORVANE_SOURCE_DIR "/examples/kjv.dat",
                             scratch.File("examples/kjv.dat"));
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(scratch.path())));
  torvane::MessageCapture capture;
  {
    CTorvaneDlg dialog;
    dialog.message_hook = [](const QString&) {};
    dialog.confirm_hook = [](const QString&) { return true; };
    dialog.m_strDir = "examples";
    dialog.m_strDfile = "kjv.dat";
    dialog.m_strNtopics = "20";
    dialog.m_strNiters = "300";
    dialog.m_strSavestep = "0";
    dialog.m_strTwords = "10";
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(dialog.findChild<QPushButton*>("run"), Qt::LeftButton);
    auto* chart = dialog.findChild<LikelihoodChart*>("chart");
    ASSERT_TRUE(
        WaitFor([&] { return chart->points().size() >= 6 || !dialog.IsRunning(); }, 300000));
    QTest::qWait(300);  // the rate and the time left have shown
    QImage shot = dialog.grab().toImage();
    if (dialog.IsRunning()) {
      const QString progress = dialog.findChild<QProgressBar*>("progress")->text();
      EXPECT_TRUE(progress.contains("每秒") && progress.contains("剩余")) << progress.toStdString();
    }
    dialog.reject();  // stops the run at the end of its iteration
    ASSERT_TRUE(WaitFor([&] { return !dialog.IsRunning(); }));
    ASSERT_EQ(shot.size(), dialog.size() * dialog.devicePixelRatio());
    EXPECT_TRUE(shot.save(QString::fromStdString(::testing::TempDir() + "dialog.png")));
    // A run's picture differs each time, so the README's is replaced only when asked for.
    if (std::getenv("TORVANE_UPDATE_SCREENSHOT") != nullptr && HasSongFace(dialog.font())) {
      EXPECT_TRUE(shot.save(QStringLiteral(TORVANE_SOURCE_DIR "/docs/dialog.png")));
    }
  }
  QDir::setCurrent(previous);
}

}  // namespace
