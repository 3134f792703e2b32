/*
 * Opens the connection to the privileged helper, installing its files first when they are missing,
 * and replaces a running helper that is older than the bundled one. connectHelper gives either a
 * proxy or an error, and such a proxy can be handed to checkHelperVersion. There the answer and
 * the timeout are separate callbacks sharing one atomic flag, which keeps the timeout silent once
 * an answer has arrived.
 */
#include "host/helper/helperconnector.h"

#include <atomic>

#include <QFileInfo>
#include <QStringList>

#include "host/helper/helperinstaller.h"
#include "host/helper/helperproxy.h"
#include "host/helper/mainqueue.h"
#include "platform/privileged/privilegedconnection.h"

namespace corvalen::host {

HelperConnection connectHelper(const HelperSetup &setup, HelperEvents events, bool mayInstall,
                               std::chrono::milliseconds handshakeWait)
{
    const QString toolPath = setup.toolPath();
    // The tool and the core library copy are needed together, so losing either one leads to a full
    // installation.
    if (!QFileInfo::exists(toolPath) || !QFileInfo::exists(setup.corePath())) {
        if (!mayInstall)
            return {nullptr, XPCError::helperConnection(QStringLiteral("Helper is not installed"))};
        if (auto error = installHelper(setup))
            return {nullptr, error};
    }

    auto connection = std::make_shared<platform::PrivilegedConnection>(
        platform::PrivilegedConnection::Options{setup.socketPath, setup.helperUid});
    auto proxy = std::make_shared<HelperProxy>(connection);

    // Runs later, possibly after this function has returned, so it holds its own copy of the path.
    // The file is looked up again at that moment to tell a removed helper from an unreachable one.
    connection->setInvalidationHandler([toolPath](const QString &reason) {
        writeHostLine(QFileInfo::exists(toolPath)
                          ? QStringLiteral("Unable to connect to Helper although it is installed")
                          : QStringLiteral("Helper is not installed"));
        writeHostLine(QStringLiteral("[helper] ") + reason);
    });
    connection->setInterruptionHandler([interrupted = std::move(events.interrupted)]() {
        if (interrupted)
            interrupted();
    });
    // Both handlers are set before the connection starts, so an early failure already finds them
    // in place.
    connection->resume();

    // "Answers to the protocol": the socket accepted and its peer is the helper's uid.
    if (auto failure = connection->waitUntilEstablished(handshakeWait))
        return {nullptr, XPCError::helperConnection(*failure)};
    return {proxy, std::nullopt};
}

void checkHelperVersion(std::shared_ptr<CRVHelperProtocol> proxy, const CRVXPC &xpc,
                        const HelperSetup &setup, std::function<void(int)> report,
                        std::chrono::milliseconds timeout)
{
    if (!proxy) {
        writeHostLine(QStringLiteral("Helper not initialized"));
        report(2);
        return;
    }
    auto answered = std::make_shared<std::atomic_bool>(false);
    proxy->getVersion(
        [answered, bld = xpc.bld, setup, report](const QString &, const QString &build) {
            // Set before the comparison and any installation: an authorisation prompt can outlast
            // the timeout, which would otherwise report 2 while the installation is still running.
            answered->store(true);
            // With "1.2.10" bundled and "1.2.9" running the order is Ascending and the helper is
            // replaced. An empty build from the helper also counts as older than a bundled "5". A
            // newer helper is left alone and reported as current.
            if (compareHelperVersions(bld, build) != VersionOrder::Ascending) {
                report(0);
                return;
            }
            if (auto error = installHelper(setup)) {
                writeHostLine(error->description());
                report(2);
                return;
            }
            report(1);
        });
    // Scheduled whether or not an answer comes; it reports nothing when the flag is already set.
    runOnMainQueue(timeout, [answered, report]() {
        if (!answered->load())
            report(2);
    });
}

namespace {

// A string comparison in which runs of digits compare by their value.
int numericCompare(const QString &left, const QString &right)
{
    qsizetype i = 0, j = 0;
    while (i < left.size() && j < right.size()) {
        if (left[i].isDigit() && right[j].isDigit()) {
            qsizetype ie = i, je = j;
            while (ie < left.size() && left[ie].isDigit())
                ++ie;
            while (je < right.size() && right[je].isDigit())
                ++je;
            QStringView a = QStringView(left).mid(i, ie - i);
            QStringView b = QStringView(right).mid(j, je - j);
            // Leading zeros are dropped but one digit is kept, so "007" equals "7" and "00"
            // becomes "0".
            while (a.size() > 1 && a.front() == u'0')
                a = a.mid(1);
            while (b.size() > 1 && b.front() == u'0')
                b = b.mid(1);
            // Without leading zeros the longer run is the larger number, and runs of equal length
            // compare correctly as text. No conversion to an integer takes place, so long runs
            // cannot overflow.
            if (a.size() != b.size())
                return a.size() < b.size() ? -1 : 1;
            if (const int c = a.compare(b); c != 0)
                return c < 0 ? -1 : 1;
            i = ie;
            j = je;
            continue;
        }
        if (left[i] != right[j])
            return left[i] < right[j] ? -1 : 1;
        ++i;
        ++j;
    }
    // One text is a prefix of the other up to equal digit runs; the one with characters left over
    // is the greater.
    if (i < left.size())
        return 1;
    if (j < right.size())
        return -1;
    return 0;
}

} // namespace

VersionOrder compareHelperVersions(const QString &a, const QString &b)
{
    QStringList partsA = a.split(QLatin1Char('.'));
    QStringList partsB = b.split(QLatin1Char('.'));
    QString joinedA = a, joinedB = b;
    // Padding makes "1.2" and "1.2.0" the Same; unpadded, the longer text would be the greater.
    if (partsA.size() != partsB.size()) {
        while (partsA.size() < partsB.size())
            partsA.append(QStringLiteral("0"));
        while (partsB.size() < partsA.size())
            partsB.append(QStringLiteral("0"));
        joinedA = partsA.join(QLatin1Char('.'));
        joinedB = partsB.join(QLatin1Char('.'));
    }
    // The running version goes first, so a negative result means that b is older than a.
    const int order = numericCompare(joinedB, joinedA);
    return order < 0    ? VersionOrder::Ascending
           : order == 0 ? VersionOrder::Same
                        : VersionOrder::Descending;
}

} // namespace corvalen::host
