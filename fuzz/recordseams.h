#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/foundation/userrecord.h"

namespace corvalen::fuzz {

// Runs the readers in a zone with summer time, so that every local conversion is a real one.
void useRecordTimeZone();

// Takes the first byte of an input as the current language (one of a few, with and without
// entries of their own in the names) and parses the rest as bounded JSON.
std::optional<nlohmann::ordered_json> recordInput(const uint8_t *data, size_t size);

// What every user record read from a reply must hold, whichever reader built it: the reply's
// own object kept, the device count that of the kept devices, the stored form read back
// unchanged, the text form's prefix. Aborts otherwise.
void checkUserRecord(const nlohmann::ordered_json &input, const app::UserRecord &user);

} // namespace corvalen::fuzz
