// The panels' background jobs: each runs on a named thread of its own, touches no widget, and
// hands one continuation back to the UI thread, which runs it only while its owner still exists.
// Start from the UI thread only.
#pragma once

#include <QObject>
#include <functional>
#include <string>

namespace orvo::testpanels {

// work runs on the new thread named name (cut to 15 bytes) and returns what the UI thread does
// with its result. A work that throws hands nothing back: works catch what they report.
void run_panel_job(const std::string& name, QObject* owner,
                   std::function<std::function<void()>()> work);

}  // namespace orvo::testpanels
