#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace corvalen::fuzz {

// Runs the readers in a zone with summer time, so that every local conversion is a real one.
void useRecordTimeZone();

// Takes the first byte of an input as the current language (one of a few, with and without
// entries of their own in the names) and parses the rest as bounded JSON.
std::optional<nlohmann::ordered_json> recordInput(const uint8_t *data, size_t size);

} // namespace corvalen::fuzz
