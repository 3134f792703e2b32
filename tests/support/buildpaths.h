#pragma once

#include <QString>

namespace corvalen::testing {

// The checkout's and the build's folders, for tests that read the source tree or start the
// built tools. They are defined in one object of the test support library: a test file that
// spelled the paths out would be tied to this checkout's path in the compiler cache, and so
// would every file of its batch.
QString sourceDir();
QString bundleDir();
QString binDir();
// Where a test keeps grabs and records for a person to look at: test-artefacts/<area> in
// the build folder (or under CORVALEN_TEST_ARTEFACTS when that is set).
QString artefactsDir(const QString &area);

} // namespace corvalen::testing
