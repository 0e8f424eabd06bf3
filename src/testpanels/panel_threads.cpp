/*
 * Runs a job on a detached thread and passes the continuation it returns, if there is one, to the
 * UI dispatcher together with a guard on the owner.
 */
#include "testpanels/panel_threads.h"

#include <pthread.h>

#include <QPointer>
#include <thread>

#include "window/run/dispatcher.h"

namespace orvo::testpanels {

void run_panel_job(const std::string& name, QObject* owner,
                   std::function<std::function<void()>()> work) {
  window::UiDispatcher& dispatcher = window::UiDispatcher::instance();
  QPointer<QObject> guard(owner);
  // Linux thread names hold 15 bytes plus the terminator; pthread_setname_np rejects longer ones.
  std::thread([&dispatcher, guard, name = name.substr(0, 15), work = std::move(work)] {
    pthread_setname_np(pthread_self(), name.c_str());
    std::function<void()> then;
    try {
      then = work();
    } catch (...) {
      return;
    }
    if (then) dispatcher.hand_back(guard, std::move(then));
  }).detach();
}

}  // namespace orvo::testpanels
