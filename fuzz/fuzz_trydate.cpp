// Feeds arbitrary text as a date: a date that is read lies within the years of the stored
// form, and its stored text reads back to the same instant; the same text as a server time
// gives a local time or nothing.
#include <cstdint>
#include <cstdlib>

#include <QString>

#include <nlohmann/json.hpp>

#include "app/foundation/servertime.h"
#include "fuzz/recordseams.h"

using namespace corvalen;

namespace {

void expectStoredRoundTrip(const QDateTime &time)
{
    const int year = time.toUTC().date().year();
    if (!time.isValid() || year < 1 || year > 9999)
        std::abort();
    const auto back = app::tryParseDate(app::storedTimeText(time));
    if (!back || *back != time)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::useRecordTimeZone();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        if (const auto time = app::tryParseDate(text))
            expectStoredRoundTrip(*time);
        if (const auto time = app::parseServerTime(nlohmann::ordered_json(text.toStdString()))) {
            if (time->timeSpec() != Qt::LocalTime)
                std::abort();
            expectStoredRoundTrip(*time);
        }
    } catch (...) {
        std::abort();
    }
    return 0;
}
