#pragma once

#include <QString>
#include <QStringList>

namespace corvalen::app {

class HostStats;

// Ranking by probe statistics: answered before pending before failed, then, between two
// answered (or two failed) hosts, the faster first. Hosts without statistics count as
// pending. Negative when `a` goes first.
int compareHostsByStats(const HostStats &stats, const QString &a, const QString &b);
// Stable: hosts that compare equal keep their order.
void sortHostsByStats(QStringList &hosts, const HostStats &stats);

} // namespace corvalen::app
