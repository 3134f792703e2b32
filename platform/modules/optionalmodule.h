#pragma once

#include <QtGlobal>

namespace corvalen::platform {

// Resolves `symbol` in the bundle's module `fileName` (a file beside libplatform, in the
// bundle's Frameworks folder), loading the module at the first call for it and keeping it
// loaded for the process. Null when the module or the symbol is missing; the reason is
// logged once per module. Any thread; the first call for a module blocks for its load.
QFunctionPointer resolveModuleSymbol(const char *fileName, const char *symbol);

} // namespace corvalen::platform
