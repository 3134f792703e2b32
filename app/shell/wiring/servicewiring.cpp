/*
 * Installs the default host re-check, which starts the coroutine and returns without waiting for
 * its result.
 */
#include "app/shell/wiring/servicewiring.h"

#include "app/service/hoststatus.h"
#include "app/shell/hostrecheck.h"
#include "toolkit/async/spawn.h"

namespace corvalen::app {

namespace {

void recheckFromHostStatus(bool brainReset)
{
    toolkit::spawn(recheckHosts({.brainReset = brainReset}));
}

} // namespace

void wireService(QObject &)
{
    HostStatus::setDefaultRecheck(&recheckFromHostStatus);
}

} // namespace corvalen::app
