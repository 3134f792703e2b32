/*
 * Orders hosts by their probe records, best first, with a comparison and a stable sort built on
 * it.
 */
#include "app/service/discovery/hostranking.h"

#include <algorithm>

#include "app/service/apiclient.h"

namespace corvalen::app {

int compareHostsByStats(const HostStats &stats, const QString &a, const QString &b)
{
    const HostStat *sa = stats.find(a);
    const HostStat *sb = stats.find(b);
    const int statusA = sa ? sa->status : 0;
    const int statusB = sb ? sb->status : 0;
    if (statusA != statusB)
        return statusA > statusB ? -1 : 1;
    if (statusA == 0)
        return 0;
    // The statuses are equal and not 0 here, and a missing record counts as 0, so both pointers
    // are set.
    if (sa->duration != sb->duration)
        return sa->duration < sb->duration ? -1 : 1;
    return 0;
}

void sortHostsByStats(QStringList &hosts, const HostStats &stats)
{
    std::stable_sort(hosts.begin(), hosts.end(), [&stats](const QString &a, const QString &b) {
        return compareHostsByStats(stats, a, b) < 0;
    });
}

} // namespace corvalen::app
