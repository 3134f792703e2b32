#include "tests/support/buildpaths.h"

#include "corvalen_paths.h"

namespace corvalen::testing {

QString sourceDir()
{
    return QStringLiteral(CORVALEN_SOURCE_DIR);
}

QString bundleDir()
{
    return QStringLiteral(CORVALEN_BUNDLE_DIR);
}

QString binDir()
{
    return QStringLiteral(CORVALEN_BIN_DIR);
}

QString artefactsDir(const QString &area)
{
    // A test run as another user keeps them where it may write (run-unprivileged.sh).
    const QString elsewhere = qEnvironmentVariable("CORVALEN_TEST_ARTEFACTS");
    if (!elsewhere.isEmpty())
        return elsewhere + QLatin1Char('/') + area;
    return binDir() + QStringLiteral("/../test-artefacts/") + area;
}

} // namespace corvalen::testing
