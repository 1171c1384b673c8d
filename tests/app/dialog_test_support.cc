#include "dialog_test_support.h"

#include <QElapsedTimer>
#include <QTest>

bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
  return QTest::qWaitFor(done, timeout_ms);
}

ModalAnswerer::ModalAnswerer(std::function<void(QWidget* window)> answer)
    : answer_(std::move(answer)) {
  timer_.setInterval(20);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    QWidget* window = QApplication::activePopupWidget();
    if (window == nullptr) window = QApplication::activeModalWidget();
    // A window that was answered may take an event-loop turn to go away.
    if (window == nullptr || window == last_ || !window->isVisible()) return;
    last_ = window;
    ++answered_;
    // Answered outside the timer's slot: the answer may open the next modal window (a menu
    // entry opening a box), and a timer does not fire again while its slot is running.
    QTimer::singleShot(0, window, [this, window] { answer_(window); });
  });
  timer_.start();
}

ModalAnswerer::~ModalAnswerer() { timer_.stop(); }
