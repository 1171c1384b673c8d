// Helpers of the dialog's tests: waiting on the event loop and answering modal windows.
#ifndef TORVANE_TESTS_APP_DIALOG_TEST_SUPPORT_H_
#define TORVANE_TESTS_APP_DIALOG_TEST_SUPPORT_H_

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

// Runs the event loop until `done` holds or `timeout_ms` passes; the final value of `done`.
bool WaitFor(const std::function<bool()>& done, int timeout_ms = 60000);

// Hands every modal window or popup menu that opens to `answer`, which must close it. A
// repeating timer, because a modal box opens inside the call that shows it and a single shot
// could fire before it exists.
class ModalAnswerer {
 public:
  explicit ModalAnswerer(std::function<void(QWidget* window)> answer);
  ~ModalAnswerer();
  int answered() const { return answered_; }

 private:
  QTimer timer_;
  std::function<void(QWidget*)> answer_;
  QPointer<QWidget> last_;
  int answered_ = 0;
};

#endif  // TORVANE_TESTS_APP_DIALOG_TEST_SUPPORT_H_
