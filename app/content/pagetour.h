#pragma once

#include <QStringList>

class QWidget;

namespace corvalen::app {

// Shows the coach-mark tour of the named page once its tours are loaded. The tours
// themselves come with the content feature; until then each call is only recorded.
// Main thread only.
void showPageTour(const QWidget *context, const QString &pageName);

// The page names showPageTour was called with, oldest first.
const QStringList &pageTourCalls();
void clearPageTourCallsForTesting();

} // namespace corvalen::app
