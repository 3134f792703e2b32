// Feeds arbitrary bytes as the settings file: it is either read, and then every key gives
// what the file holds, or refused with a reason, and then no key is set. The typed readers
// never throw, whatever a key holds.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/settings/settings.h"
#include "toolkit/json/boundedjson.h"

#include <unistd.h>

using namespace corvalen;

namespace {
const std::string &settingsPath()
{
    static const std::string path = []() {
        char name[] = "/tmp/fuzz_settings_XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0)
            std::abort();
        ::close(fd);
        return std::string(name);
    }();
    return path;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &path = settingsPath();
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);

    auto &settings = platform::Settings::instance();
    settings.loadFrom(QString::fromStdString(path));
    const auto parsed =
        toolkit::parseBoundedJson(std::string_view(reinterpret_cast<const char *>(data), size));
    const bool read = settings.loadError().isEmpty();
    const bool fits = size <= size_t(platform::kMaxSettingsFileBytes);
    if (read != (fits && parsed && parsed.value->is_object()))
        std::abort();
    if (!read) {
        if (settings.value("api_hosts") || settings.value("helper_uid"))
            std::abort();
        return 0;
    }
    // Each look-up searches the members in turn: a few dozen, spread over the object.
    const std::size_t stride = std::max<std::size_t>(1, parsed.value->size() / 64);
    std::size_t index = 0;
    for (auto it = parsed.value->begin(); it != parsed.value->end(); ++it, ++index) {
        if (index % stride != 0)
            continue;
        const char *key = it.key().c_str();
        const auto value = settings.value(key);
        // A repeated key keeps its last value, as in the parse.
        if (!value || *value != it.value())
            std::abort();
        settings.string(key, QString());
        settings.stringList(key, {});
        settings.integer(key, 0);
        settings.boolean(key, false);
    }
    return 0;
}
