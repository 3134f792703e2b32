// Feeds arbitrary bytes as the preferences file: the store always opens. A JSON object within
// the stored files' limits is loaded as it stands; anything else is moved aside and the
// store starts empty, so no file can stop the app from starting.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QFile>

#include "platform/preferences/jsonpreferencesstore.h"
#include "toolkit/json/boundedjson.h"

#include <unistd.h>

using namespace corvalen;

namespace {
const QString &preferencesPath()
{
    static const QString path = []() -> QString {
        char name[] = "/tmp/fuzz_preferences_XXXXXX";
        if (!::mkdtemp(name))
            std::abort();
        return QString::fromLatin1(name) + QStringLiteral("/preferences.json");
    }();
    return path;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString &path = preferencesPath();
    QFile::remove(path + QStringLiteral(".bad"));
    std::FILE *file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file || std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);

    QString error;
    const auto store = platform::JsonPreferencesStore::open(path, &error);
    if (!store)
        std::abort();
    // The store reads its own file by size alone, as it wrote it: the same limits here.
    const auto parsed = toolkit::parseBoundedJson(
        std::string_view(reinterpret_cast<const char *>(data), size), toolkit::storedJsonLimits());
    const bool loads = size <= size_t(platform::JsonPreferencesStore::kMaxFileBytes) && parsed &&
                       parsed.value->is_object();
    if (!loads) {
        if (!store->keys().isEmpty() || QFile::exists(path) ||
            !QFile::exists(path + QStringLiteral(".bad")))
            std::abort();
        return 0;
    }
    if (store->keys().size() != qsizetype(parsed.value->size()))
        std::abort();
    // Each look-up searches the members in turn: a few dozen of them, spread over the
    // object, keep a large one from timing the harness out rather than the store.
    const std::size_t stride = std::max<std::size_t>(1, parsed.value->size() / 64);
    std::size_t index = 0;
    for (auto it = parsed.value->begin(); it != parsed.value->end(); ++it, ++index) {
        if (index % stride != 0)
            continue;
        const auto value = store->value(QString::fromStdString(it.key()));
        if (!value || *value != it.value())
            std::abort();
    }
    return 0;
}
