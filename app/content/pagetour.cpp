/*
 * Appends each page name passed to showPageTour to one process-wide list, duplicates included; the
 * widget argument goes unused.
 */
#include "app/content/pagetour.h"

namespace corvalen::app {

namespace {

QStringList &calls()
{
    static QStringList list;
    return list;
}

} // namespace

void showPageTour(const QWidget *, const QString &pageName)
{
    calls().append(pageName);
}

const QStringList &pageTourCalls()
{
    return calls();
}

void clearPageTourCallsForTesting()
{
    calls().clear();
}

} // namespace corvalen::app
