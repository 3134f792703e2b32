/*
 * Loads shared libraries that sit beside the library holding this code and looks up symbols in
 * them by name. Load results, failures included, stay in one process-wide table guarded by one
 * lock.
 */
#include "platform/modules/optionalmodule.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <QDebug>
#include <QFileInfo>
#include <QLibrary>

#include <dlfcn.h>

namespace corvalen::platform {

namespace {

struct ModuleTable {
    std::mutex lock;
    // Null where the load failed: it is not tried again.
    std::map<std::string, std::unique_ptr<QLibrary>> loaded;
};

ModuleTable &modules()
{
    static ModuleTable table;
    return table;
}

// dladdr on this function's own address yields the path of the library containing it: from
// /app/lib/libx.so the result is /app/lib/ plus fileName. If that fails, the bare name leaves the
// search to the system loader.
QString besidePlatform(const char *fileName)
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&besidePlatform), &info) == 0 || !info.dli_fname)
        return QString::fromLatin1(fileName);
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + QLatin1Char('/') +
           QLatin1String(fileName);
}

} // namespace

QFunctionPointer resolveModuleSymbol(const char *fileName, const char *symbol)
{
    ModuleTable &table = modules();
    // Held through the load as well, so concurrent first callers cannot load a module twice; they
    // wait, even for other modules.
    std::lock_guard guard(table.lock);
    auto it = table.loaded.find(fileName);
    if (it == table.loaded.end()) {
        auto library = std::make_unique<QLibrary>(besidePlatform(fileName));
        if (!library->load()) {
            qWarning().noquote() << "module" << fileName
                                 << "cannot be loaded:" << library->errorString();
            library.reset();
        }
        it = table.loaded.emplace(fileName, std::move(library)).first;
    }
    if (!it->second)
        return nullptr;
    const QFunctionPointer entry = it->second->resolve(symbol);
    if (!entry)
        qWarning().noquote() << "module" << fileName << "has no" << symbol;
    return entry;
}

} // namespace corvalen::platform
