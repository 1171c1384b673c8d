// The main dialog on the offscreen platform: layout, data exchange, validation, keys, message
// boxes, the About box and whole runs through the Run button.
#include "app/main_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/about_dialog.h"
#include "app/dialog_units.h"
#include "dialog_test_support.h"
#include "support/test_support.h"
#include "util/output.h"

namespace {

using torvane::testing::FileExists;
using torvane::testing::ReadFile;
using torvane::testing::ScratchDir;
using torvane::testing::WriteFile;

// Object names of the nine line edits, used both for findChild and as keys into the expected-value
// maps. The lookup of initial values uses at(), which throws for a missing key, so a name added
// here needs an entry there as well.
const char* const kEditNames[] = {"alpha",  "beta",     "dir",     "dfile", "model",
                                  "niters", "savestep", "ntopics", "twords"};

// Gives each test a freshly shown dialog whose message texts are recorded instead of displayed.
// Tests reach the controls by object name and drive them with simulated keys and clicks, so focus
// and enabled state matter as they do for a user.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog_ = std::make_unique<CTorvaneDlg>();
    // Must be set before a test clicks Run: a real message box is modal and would hold the click
    // until something closed it.
    dialog_->message_hook = [this](const QString& text) {
      messages_.push_back(text.toStdString());
    };
    dialog_->show();
    // A fatal failure in SetUp makes the framework skip the test body, so no test sends keys to a
    // window that never appeared.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
  }

  QLineEdit* Edit(const char* name) { return dialog_->findChild<QLineEdit*>(name); }
  QComboBox* Task() { return dialog_->findChild<QComboBox*>("task"); }
  QPushButton* Run() { return dialog_->findChild<QPushButton*>("run"); }
  QProgressBar* Progress() { return dialog_->findChild<QProgressBar*>("progress"); }
  QPlainTextEdit* Log() { return dialog_->findChild<QPlainTextEdit*>("log"); }

  // Replaces a field's text as a user would: select everything, type over it.
  void Type(const char* name, const std::string& text) {
    QLineEdit* edit = Edit(name);
    edit->setFocus();
    edit->selectAll();
    // Typing an empty string sends no key at all and would leave the selected old text in place,
    // so clearing a field needs an explicit Delete.
    if (text.empty()) {
      QTest::keyClick(edit, Qt::Key_Delete);
    } else {
      QTest::keyClicks(edit, QString::fromStdString(text));
    }
  }

  void ClickRun() { QTest::mouseClick(Run(), Qt::LeftButton); }

  // Waits for both signs of the end, the worker stopped and a message recorded. A message left
  // from an earlier run would already satisfy the second half, so tests that run several times
  // clear messages_ between runs. Returns false if the wait times out.
  bool RunEnded() {
    return WaitFor([this] { return !dialog_->IsRunning() && !messages_.empty(); });
  }

  std::unique_ptr<CTorvaneDlg> dialog_;
  // Message texts in the order shown. Nothing empties it automatically within a test.
  std::vector<std::string> messages_;
};

TEST_F(DialogTest, TemplateGeometryInTheSongFace) {
  // The expected pixels below come from this face's average character size, 6 by 12. With another
  // font the dialog units scale differently and the numbers would not apply.
  if (!HasSongFace(dialog_->font())) {
    GTEST_SKIP() << "no Song face installed (fonts-arphic-uming provides one); the layout is "
                    "only approximated";
  }
  DialogUnits units(dialog_->font());
  EXPECT_EQ(units.base_width(), 6);
  EXPECT_EQ(units.base_height(), 12);
  // 320 x 119 units; 119 * 12 / 8 = 178.5 rounds up, as the dialog manager's MulDiv does.
  EXPECT_EQ(dialog_->findChild<QWidget*>("template")->size(), QSize(480, 179));
  EXPECT_EQ(dialog_->width(), 480);
  // Equal minimum and maximum sizes mean the user cannot resize the window.
  EXPECT_EQ(dialog_->minimumSize(), dialog_->maximumSize());

  // Expected rectangles in pixels, relative to each control's parent, written out rather than
  // computed through DialogUnits so that they check the conversion independently.
  const std::map<std::string, QRect> controls = {
      {"task", {74, 11, 98, 21}},       {"run", {396, 11, 57, 23}},
      {"alpha", {74, 44, 60, 21}},      {"beta", {236, 41, 60, 21}},
      {"dir", {47, 75, 105, 21}},       {"dfile", {219, 72, 105, 21}},
      {"model", {341, 105, 111, 21}},   {"niters", {74, 108, 60, 21}},
      {"savestep", {236, 105, 60, 21}}, {"ntopics", {74, 141, 60, 21}},
      {"twords", {236, 140, 60, 21}}};
  for (const auto& [name, rect] : controls) {
    EXPECT_EQ(dialog_->findChild<QWidget*>(QString::fromStdString(name))->geometry(), rect) << name;
  }

  const std::map<std::string, QRect> labels = {
      {"操作类型：", units.Rect(7, 10, 41, 8)},   {"Alpha:", units.Rect(7, 32, 25, 8)},
      {"Beta:", units.Rect(116, 30, 21, 8)},      {"目录：", units.Rect(7, 54, 25, 8)},
      {"文件：", units.Rect(116, 52, 25, 8)},     {"主题数：", units.Rect(7, 98, 33, 8)},
      {"迭代次数：", units.Rect(7, 76, 41, 8)},   {"保存间隔：", units.Rect(116, 74, 41, 8)},
      {"主题词数：", units.Rect(116, 96, 41, 8)}, {"模型文件：", units.Rect(226, 51, 41, 8)}};
  // Keyed by text and compared as a whole map, so an extra, missing or reworded label fails as
  // surely as a misplaced one.
  std::map<std::string, QRect> found;
  // The template's own labels; the window's lower part adds hints and the status line.
  for (QLabel* label : dialog_->findChild<QWidget*>("template")->findChildren<QLabel*>()) {
    found[label->text().toStdString()] = label->geometry();
  }
  EXPECT_EQ(found, labels);
  // Checks the helper used for the labels against plain numbers: 7 * 6 / 4 = 10.5 gives 11, 10 *
  // 12 / 8 = 15, 41 * 6 / 4 = 61.5 gives 62, and 8 * 12 / 8 = 12.
  EXPECT_EQ(units.Rect(7, 10, 41, 8), QRect(11, 15, 62, 12));
}

TEST(DialogUnitsTest, RoundsHalvesAwayFromZero) {
  // With a 6 by 12 base, a horizontal unit is 6 / 4 = 1.5 pixels and a vertical one 12 / 8 = 1.5
  // pixels, so odd counts land on a half.
  DialogUnits units(6, 12);
  EXPECT_EQ(units.X(1), 2);  // 1.5
  EXPECT_EQ(units.X(2), 3);
  EXPECT_EQ(units.Y(7), 11);  // 10.5
  // -10.5 must become -11. Adding a half and rounding down would give -10 and make negative
  // offsets asymmetric.
  EXPECT_EQ(units.Y(-7), -11);
  DialogUnits wide(7, 16);  // another face: the units follow the font
  // 320 * 7 / 4 = 560 and 119 * 16 / 8 = 238, both exact, so this case tests the scaling apart
  // from the rounding.
  EXPECT_EQ(wide.Size(320, 119), QSize(560, 238));
}

TEST_F(DialogTest, InitialStateCaptionItemsAndTabOrder) {
  EXPECT_EQ(dialog_->windowTitle(), "Torvane");
  EXPECT_TRUE(dialog_->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(dialog_->windowIcon().isNull());

  QComboBox* task = Task();
  EXPECT_FALSE(task->isEditable());
  ASSERT_EQ(task->count(), 3);
  EXPECT_EQ(task->itemText(0), "估计");
  EXPECT_EQ(task->itemText(1), "续估计");
  EXPECT_EQ(task->itemText(2), "推断");
  EXPECT_EQ(task->currentIndex(), 0);

  const std::map<std::string, std::string> initial = {
      {"alpha", "0.5"},   {"beta", "0.1"},     {"dir", ""},        {"dfile", ""},  {"model", ""},
      {"niters", "2000"}, {"savestep", "200"}, {"ntopics", "100"}, {"twords", "0"}};
  for (const char* name : kEditNames) {
    QLineEdit* edit = Edit(name);
    EXPECT_EQ(edit->text().toStdString(), initial.at(name)) << name;
    // The alignment value also carries vertical bits; the mask leaves the horizontal part for the
    // comparison.
    EXPECT_EQ(edit->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight) << name;
  }

  EXPECT_EQ(dialog_->focusWidget(), task);
  // With neither flag set, Qt does not turn Enter into a click on Run. What Enter does is left to
  // the dialog, which treats it differently on Run and in a field.
  EXPECT_FALSE(Run()->isDefault());
  EXPECT_FALSE(Run()->autoDefault());

  std::vector<std::string> order;
  QWidget* widget = task;
  // The focus chain is a ring, so the walk ends when it comes back to the task box. The do-while
  // form records the task box itself before that test. The filter keeps named, visible direct
  // children of the template that accept Tab, which leaves out the window's lower part and inner
  // widgets.
  do {
    if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(dialog_.get()) &&
        !widget->objectName().isEmpty() && widget->parentWidget() != nullptr &&
        widget->parentWidget()->objectName() == "template") {
      order.push_back(widget->objectName().toStdString());
    }
    widget = widget->nextInFocusChain();
  } while (widget != task);
  EXPECT_EQ(order, (std::vector<std::string>{"task", "run", "alpha", "beta", "dir", "dfile",
                                             "model", "niters", "savestep", "ntopics", "twords"}));
}

TEST_F(DialogTest, DataExchangeBothWays) {
  // Members into controls, a text far beyond Qt's usual 32767-character limit included.
  std::string long_dir(100000, 'd');
  dialog_->m_nTask = 2;
  dialog_->m_strDir = long_dir;
  dialog_->m_strDfile = "新文件.dat";
  // Text that is not a number must pass through unchanged: the exchange moves strings and does not
  // parse them.
  dialog_->m_strNtopics = "abc";
  dialog_->DoDataExchange(false);
  EXPECT_EQ(Task()->currentIndex(), 2);
  EXPECT_EQ(Edit("dir")->text().toStdString(), long_dir);
  EXPECT_EQ(Edit("dfile")->text(), "新文件.dat");
  EXPECT_EQ(Edit("ntopics")->text(), "abc");

  // Controls into members, every field.
  Task()->setCurrentIndex(1);
  std::map<std::string, std::string> typed;
  for (const char* name : kEditNames) {
    // Each field gets its own text, such as "alpha 1", so two members bound to each other's
    // controls would show up. The space and letters also prove that the numeric fields accept free
    // text.
    typed[name] = std::string(name) + " 1";
    Type(name, typed[name]);
  }
  dialog_->DoDataExchange(true);
  EXPECT_EQ(dialog_->m_nTask, 1);
  const std::map<std::string, std::string> members = {
      {"alpha", dialog_->m_strAlpha},       {"beta", dialog_->m_strBeta},
      {"dir", dialog_->m_strDir},           {"dfile", dialog_->m_strDfile},
      {"model", dialog_->m_strModel},       {"niters", dialog_->m_strNiters},
      {"savestep", dialog_->m_strSavestep}, {"ntopics", dialog_->m_strNtopics},
      {"twords", dialog_->m_strTwords}};
  EXPECT_EQ(members, typed);
}

TEST(DialogStartTest, MembersSetBeforeShowingReachTheControls) {
  // The fixture shows its dialog in SetUp, too early for this case. Here the members are set
  // between construction and show, and showing must carry them into the controls in place of the
  // initial values.
  CTorvaneDlg dialog;
  dialog.m_nTask = 1;
  dialog.m_strModel = "model-final";
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.findChild<QComboBox*>("task")->currentIndex(), 1);
  EXPECT_EQ(dialog.findChild<QLineEdit*>("model")->text(), "model-final");
}

TEST_F(DialogTest, ValidationMessagesLeaveNothingBehind) {
  // The rows fix which texts each task requires and the order of the checks: task 0 needs the data
  // file; task 1 the directory, then the model; task 2 the directory, the model, then the data
  // file.
  struct Case {
    int task;
    std::string dir, model, dfile;
    const char* message;
  } cases[] = {
      {0, "models", "", "", "文件不能为空！"},
      {1, "", "", "", "目录不能为空！"},  // only the first missing text is reported
      {1, "models", "", "", "模型文件不能为空！"},
      {2, "", "", "new.dat", "目录不能为空！"},
      {2, "models", "", "new.dat", "模型文件不能为空！"},
      {2, "models", "model-final", "", "文件不能为空！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + std::string(" for task ") + std::to_string(c.task));
    messages_.clear();
    Task()->setCurrentIndex(c.task);
    Type("dir", c.dir);
    Type("model", c.model);
    Type("dfile", c.dfile);
    Type("niters", "7");
    ClickRun();
    // Checked straight after the click, with no waiting: validation happens before any worker is
    // started.
    EXPECT_EQ(messages_, std::vector<std::string>{c.message});
    EXPECT_FALSE(dialog_->IsRunning());
    EXPECT_TRUE(dialog_->m_context.options.empty());
    // A refused request still records the chosen task, while the options stay empty, so the next
    // attempt does not inherit arguments from this one.
    EXPECT_EQ(dialog_->m_context.task_index, c.task);
    EXPECT_TRUE(Run()->isEnabled());
  }
}

TEST_F(DialogTest, EnterOnRunRunsAndEnterElsewhereIsOk) {
  Run()->setFocus();
  QTest::keyClick(Run(), Qt::Key_Return);
  EXPECT_EQ(messages_, std::vector<std::string>{"文件不能为空！"});
  EXPECT_TRUE(dialog_->isVisible());

  Type("dfile", "typed.dat");
  // The keypad's Enter has a key code of its own, distinct from Key_Return used above, and both
  // must be handled.
  QTest::keyClick(Edit("dfile"), Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  EXPECT_EQ(dialog_->m_strDfile, "typed.dat");  // OK transfers the controls first
  // Still the one message from the Run attempt: OK closes the dialog without validating the fields
  // or starting a run.
  EXPECT_EQ(messages_.size(), 1u);
}

TEST_F(DialogTest, EscapeAndTheCloseBoxCancel) {
  Type("dfile", "typed.dat");
  QTest::keyClick(Edit("dfile"), Qt::Key_Escape);
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(dialog_->result(), QDialog::Rejected);
  // Cancelling skips the transfer from controls to members, so the typed name never reaches the
  // member.
  EXPECT_EQ(dialog_->m_strDfile, "");

  dialog_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
  // Escape has already left the result at Rejected. Setting it to Accepted first makes the check
  // below prove that closing the window sets the result itself.
  dialog_->setResult(QDialog::Accepted);
  EXPECT_TRUE(dialog_->close());
  EXPECT_EQ(dialog_->result(), QDialog::Rejected);
}

TEST(DialogMessageBoxTest, RealBoxIsModalOwnedCaptionedWithOneOkAndNoIcon) {
  CTorvaneDlg dialog;  // the real message box, not a recorder
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  struct Seen {
    QString text, title, ok_text;
    QMessageBox::Icon icon = QMessageBox::Information;
    QMessageBox::StandardButtons buttons;
    QWidget* parent = nullptr;
    bool modal = false;
  } seen;
  // Must exist before the click, because the click does not return until the modal box is closed.
  // The values are copied out while the box is alive and checked afterwards.
  ModalAnswerer answerer([&seen](QWidget* window) {
    auto* box = qobject_cast<QMessageBox*>(window);
    ASSERT_NE(box, nullptr);
    seen = {box->text(),   box->windowTitle(),     box->button(QMessageBox::Ok)->text(),
            box->icon(),   box->standardButtons(), box->parentWidget(),
            box->isModal()};
    box->button(QMessageBox::Ok)->click();
  });
  QTest::mouseClick(dialog.findChild<QPushButton*>("run"), Qt::LeftButton);
  // Exactly one modal window appeared, so seen was filled once and holds that box's values.
  EXPECT_EQ(answerer.answered(), 1);
  EXPECT_EQ(seen.text, "文件不能为空！");
  EXPECT_EQ(seen.title, "Torvane");
  EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
  EXPECT_EQ(seen.buttons, QMessageBox::Ok);
  EXPECT_EQ(seen.parent, &dialog);
  EXPECT_TRUE(seen.modal);
  // The button text comes from Qt's own translation files, which may be absent on the machine, so
  // the English text is reported rather than failed.
  if (seen.ok_text == "OK") {
    std::cout << "[ NOTE ] Qt's Chinese translations are not installed: the button reads OK\n";
  } else {
    EXPECT_EQ(seen.ok_text, "确定");
  }
}

// Opens the About box through `open` and checks it, closing it with its default button.
void ExpectAboutBox(const std::function<void()>& open) {
  struct Seen {
    QString title, version;
    QSize size;
    bool ok_is_default = false;
  } seen;
  // One handler serves both routes. From the context menu it is called first for the menu, which
  // it answers by choosing About, and then for the box that opens; from the shortcut it sees just
  // the box.
  ModalAnswerer answerer([&seen](QWidget* window) {
    if (auto* menu = qobject_cast<QMenu*>(window)) {
      // The context menu: pick the About entry.
      for (QAction* action : menu->actions()) {
        if (action->text() == "关于 Torvane(&A)...") menu->setActiveAction(action);
      }
      QTest::keyClick(menu, Qt::Key_Return);
      return;
    }
    auto* about = qobject_cast<CAboutDlg*>(window);
    ASSERT_NE(about, nullptr);
    auto* ok = about->findChild<QPushButton*>("ok");
    seen = {about->windowTitle(), about->findChild<QLabel*>("version")->text(), about->size(),
            ok->isDefault()};
    QTest::keyClick(ok, Qt::Key_Return);  // Enter: the default button
  });
  open();
  // The box may appear after open() has returned, so the wait watches for the title that the
  // handler copies from it.
  EXPECT_TRUE(WaitFor([&seen] { return !seen.title.isEmpty(); }, 10000));
  EXPECT_EQ(seen.title, "关于 Torvane");
  EXPECT_EQ(seen.version, "Torvane 1.0 版");
  EXPECT_TRUE(seen.ok_is_default);
  if (HasSongFace(DialogFont())) {
    EXPECT_EQ(seen.size, QSize(353, 83));
  }
  // The box must be gone by now, or it would block input to the dialog in the next check.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(DialogTest, AboutBoxFromTheShortcutAndTheContextMenu) {
  // Sent to an edit field rather than to the dialog, so the shortcut has to work while a field
  // holds the focus.
  ExpectAboutBox([this] { QTest::keyClick(Edit("alpha"), Qt::Key_F1); });
  ExpectAboutBox([this] {
    QPoint inside(5, 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, inside, dialog_->mapToGlobal(inside));
    QApplication::sendEvent(dialog_.get(), &event);
  });
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_TRUE(messages_.empty());
}

// Builds training text: a line with the document count, then one line of space-separated words per
// document. The words run from w0 to w(vocabulary - 1), so vocabulary must be above zero.
std::string Corpus(int docs, int words_per_doc, int vocabulary) {
  std::string text = std::to_string(docs) + "\n";
  // A fixed seed gives the same corpus on each run and platform with 32-bit unsigned, where
  // overflow wraps by definition.
  unsigned state = 12345;
  for (int d = 0; d < docs; ++d) {
    for (int w = 0; w < words_per_doc; ++w) {
      state = state * 1103515245u + 12345u;
      // Takes the upper half of the state because the low bits of such a generator repeat quickly.
      // For a vocabulary of 12 the first state is 3554416254; shifted right by 16 it is 54236, and
      // 54236 % 12 = 8, so the text starts with "w8".
      text += (w ? " w" : "w") + std::to_string((state >> 16) % vocabulary);
    }
    text += "\n";
  }
  return text;
}

// Three runs share one folder and depend on their order: the second continues the model saved by
// the first, and the third infers against the model the second has rewritten.
TEST_F(DialogTest, EstimateContinueAndInferThroughTheRunButton) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFile(dir.File("trn.dat"), Corpus(6, 8, 12)));
  // "unknown" cannot occur in the training text, whose words are all "w" plus a number, so
  // inference also has to cope with a word outside the vocabulary.
  ASSERT_TRUE(WriteFile(dir.File("new.dat"), "2\nw1 w2 w3 unknown\nw4 w5\n"));
  torvane::MessageCapture capture;

  Type("dir", dir.path());
  Type("dfile", "trn.dat");
  Type("niters", "10");
  Type("savestep", "5");
  Type("ntopics", "3");
  Type("twords", "2");
  ClickRun();
  // The worker has started; until it reports back, no second request can be made.
  EXPECT_TRUE(dialog_->IsRunning());
  EXPECT_FALSE(Run()->isEnabled());
  EXPECT_FALSE(Task()->isEnabled());
  for (const char* name : kEditNames) EXPECT_FALSE(Edit(name)->isEnabled()) << name;
  ASSERT_TRUE(RunEnded());

  EXPECT_EQ(messages_, std::vector<std::string>{"运行结束！"});
  EXPECT_TRUE(FileExists(dir.File("wordmap.txt")));
  // Ten iterations with a save step of 5 leave snapshots at 5 and 10, plus the final model, each
  // with the full set of five files.
  for (const char* model : {"model-00005", "model-00010", "model-final"}) {
    for (const char* suffix : {".tassign", ".others", ".theta", ".phi", ".twords"}) {
      EXPECT_TRUE(FileExists(dir.File(std::string(model) + suffix))) << model << suffix;
    }
  }
  EXPECT_NE(ReadFile(dir.File("model-final.others")).find("ntopics=3"), std::string::npos);
  EXPECT_EQ(Progress()->value(), 10);
  EXPECT_EQ(Progress()->maximum(), 10);
  // The log pane shows exactly what the engine printed, which still went on to the sink
  // installed before the run.
  std::string printed = capture.text();
  EXPECT_NE(printed.find("Gibbs sampling completed!"), std::string::npos);
  EXPECT_EQ(Log()->toPlainText().toStdString(), printed);
  EXPECT_TRUE(Run()->isEnabled());
  EXPECT_TRUE(Edit("dfile")->isEnabled());
  EXPECT_EQ(Edit("ntopics")->text(), "3");  // a run changes no field
  EXPECT_TRUE(dialog_->m_context.options.empty());

  // Continue the saved model: its iterations are numbered on from 10.
  messages_.clear();
  Task()->setCurrentIndex(1);
  Type("model", "model-final");
  Type("niters", "5");
  ClickRun();
  ASSERT_TRUE(RunEnded());
  EXPECT_EQ(messages_, std::vector<std::string>{"运行结束！"});
  // The save step field still holds 5, and 10 + 5 = 15 is a multiple of it, so the continued run
  // leaves a snapshot under that number.
  EXPECT_TRUE(FileExists(dir.File("model-00015.others")));
  EXPECT_NE(ReadFile(dir.File("model-final.others")).find("liter=15"), std::string::npos);

  // Infer new documents against it.
  messages_.clear();
  Task()->setCurrentIndex(2);
  Type("dfile", "new.dat");
  ClickRun();
  ASSERT_TRUE(RunEnded());
  EXPECT_EQ(messages_, std::vector<std::string>{"运行结束！"});
  for (const char* suffix : {".tassign", ".others", ".theta", ".phi", ".twords"}) {
    // Inference names its output after the data file, extension included, for example
    // new.dat.theta, so it does not overwrite the model's own files.
    EXPECT_TRUE(FileExists(dir.File(std::string("new.dat") + suffix))) << suffix;
  }
}

TEST_F(DialogTest, AFailedRunStillEndsWithTheCompletionMessage) {
  ScratchDir dir;
  torvane::MessageCapture capture;
  Type("dir", dir.path());
  // The name passes validation, which looks for empty text and not for a missing file, so the
  // failure happens inside the run.
  Type("dfile", "missing.dat");
  ClickRun();
  ASSERT_TRUE(RunEnded());
  EXPECT_EQ(messages_, std::vector<std::string>{"运行结束！"});
  // The completion box reads the same as after a success; the log text and the absent final model
  // are what tell the two apart.
  EXPECT_NE(capture.text().find("Fail to read training data!"), std::string::npos);
  EXPECT_EQ(Log()->toPlainText().toStdString(), capture.text());
  EXPECT_FALSE(FileExists(dir.File("model-final.others")));
  EXPECT_TRUE(dialog_->m_context.options.empty());
}

TEST_F(DialogTest, ClosingDuringARunAsksThenStopsAtTheEndOfAnIteration) {
  ScratchDir dir;
  // 200 documents of 100 words, with a million iterations requested below, keep the worker busy
  // long enough for the test to interrupt it.
  ASSERT_TRUE(WriteFile(dir.File("trn.dat"), Corpus(200, 100, 400)));
  torvane::MessageCapture capture;  // keeps the many progress lines off the test's output
  std::vector<std::string> questions;
  bool answer = false;
  // Captures answer by reference, so changing the variable later changes the reply to the next
  // question.
  dialog_->confirm_hook = [&](const QString& text) {
    questions.push_back(text.toStdString());
    return answer;
  };
  Type("dir", dir.path());
  Type("dfile", "trn.dat");
  Type("niters", "1000000");
  Type("savestep", "0");
  ClickRun();
  // Waits for a reported iteration, so the close requests below meet a worker that is already
  // sampling.
  ASSERT_TRUE(WaitFor([this] { return Progress()->value() >= 1; }));
  EXPECT_EQ(Progress()->maximum(), 1000000);

  dialog_->reject();  // declined: the run goes on
  EXPECT_EQ(questions.size(), 1u);
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_TRUE(dialog_->IsRunning());

  answer = true;
  QTest::keyClick(dialog_.get(), Qt::Key_Escape);
  EXPECT_EQ(questions.size(), 2u);
  // The answer does not close the window at once: it stays until the worker finishes its current
  // iteration, hence a wait here where the declined case needed none.
  ASSERT_TRUE(WaitFor([this] { return !dialog_->isVisible(); }));
  EXPECT_FALSE(dialog_->IsRunning());
  EXPECT_EQ(dialog_->result(), QDialog::Rejected);
  EXPECT_TRUE(messages_.empty());  // the user chose to quit: no completion box
  EXPECT_NE(capture.text().find("Stopped at iteration"), std::string::npos);
  // A run stopped early does not write a final model, so its partial result cannot be mistaken for
  // a finished one.
  EXPECT_FALSE(FileExists(dir.File("model-final.tassign")));
}

}  // namespace
