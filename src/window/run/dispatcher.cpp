#include "window/run/dispatcher.h"

#include <QMetaObject>

namespace orvo::window {

UiDispatcher& UiDispatcher::instance() {
  // Never deleted: threads may still hand results back while the process ends.
  static auto* dispatcher = new UiDispatcher();
  return *dispatcher;
}

void UiDispatcher::hand_back(const QPointer<QObject>& guard, std::function<void()> job) {
  QMetaObject::invokeMethod(
      this,
      [guard, job = std::move(job)] {
        if (guard) job();
      },
      Qt::QueuedConnection);
}

}  // namespace orvo::window
