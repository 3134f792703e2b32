#pragma once

// How many times slower than the product's own build the code under test runs in this one.
// The sanitizers' build checks every memory access (its preset scales the tests' time
// limits by the same factor); a bound on processor or wall time that stands for the
// product's speed is multiplied by it, so that it still catches a pass that is not linear
// or a loop held up for long, and not the instrumentation.
namespace corvalen::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kBuildSlowdown = 3;
#else
inline constexpr int kBuildSlowdown = 1;
#endif

} // namespace corvalen::testing
