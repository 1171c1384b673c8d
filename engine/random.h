// The engine's one process-wide pseudo-random generator. Every draw of a topic takes one number
// uniform over 0..32767 and scales it by 2^-15: saved runs and users rely on that draw, so the
// range stays whatever the generator could give.
#ifndef TORVANE_ENGINE_RANDOM_H_
#define TORVANE_ENGINE_RANDOM_H_

#include <cstdint>

namespace torvane {

inline constexpr int32_t kRandomRange = 32768;  // draws lie in 0 .. kRandomRange - 1
inline constexpr double kRandomScale = 1.0 / 32768.0;

// Restarts the generator (and the 64-bit generator beside it) from `seed`. Until the first call
// the process draws as if seeded with 1.
void SeedRandom(uint32_t seed);

// The next number, uniform over 0..32767.
int32_t Random15();

// The next number of the 64-bit generator, for samplers that draw with 53 bits.
uint64_t Random64();

// The seed a set-up uses: `*seed` when given, else the low 32 bits of the calendar time in
// whole seconds.
uint32_t SetupSeed(const uint32_t* seed);

}  // namespace torvane

#endif  // TORVANE_ENGINE_RANDOM_H_
