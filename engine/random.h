// The random numbers of a run. Every dense draw of a topic takes one number uniform over
// 0..32767 and scales it by 2^-15: saved runs and users rely on that draw, so the range stays
// whatever the generator could give.
#ifndef TORVANE_ENGINE_RANDOM_H_
#define TORVANE_ENGINE_RANDOM_H_

#include <cstdint>

namespace torvane {

inline constexpr int32_t kRandomRange = 32768;  // draws lie in 0 .. kRandomRange - 1
inline constexpr double kRandomScale = 1.0 / 32768.0;

namespace internal {

// PCG32 (O'Neill): small, fast and of good statistical quality; RandomSource::Draw15 takes its
// top 15 bits.
struct Pcg32 {
  uint64_t state = 0;
  uint64_t increment = 0;

  constexpr void Seed(uint64_t seed) {
    state = 0;
    increment = (0xda3e39cb94b95bdbULL << 1) | 1u;
    Next();
    state += seed;
    Next();
  }

  constexpr uint32_t Next() {
    const uint64_t old = state;
    state = old * 6364136223846793005ULL + increment;
    const uint32_t xorshifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
    const uint32_t rot = static_cast<uint32_t>(old >> 59u);
    return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
  }
};

}  // namespace internal

// An independent xoshiro256** (Blackman, Vigna) stream, the algorithm behind
// RandomSource::Next64. Samplers that split a sweep give every part its own stream, seeded from
// Next64 on the calling thread before the parts start, so a seed gives the same draws whatever
// order the parts run in.
class RandomStream {
 public:
  RandomStream() { Seed(1); }

  // Restarts the stream; equal seeds give equal streams.
  void Seed(uint64_t seed);

  uint64_t Next() {
    const uint64_t result = Rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 45);
    return result;
  }

  // Uniform over [0, 1) in steps of 2^-53: every double of that grid is equally likely, so a
  // draw scaled by a total weight resolves chances far below the 2^-15 of a 15-bit draw.
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

 private:
  static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t s_[4];
};

// The random numbers of one run: the 15-bit draws of the dense sampler and of the initial
// topics, and the 64-bit numbers that seed the streams of the other samplers. A run owns one
// and hands it to whatever draws; two runs in one process never share one. Until Seed it draws
// as if seeded with 1.
class RandomSource {
 public:
  RandomSource() { Seed(1); }

  // Restarts both generators from `seed`.
  void Seed(uint32_t seed) {
    draws15_.Seed(seed);
    draws64_.Seed(seed);
  }

  // The next number, uniform over 0..32767.
  int32_t Draw15() { return static_cast<int32_t>(draws15_.Next() >> 17); }

  // The next `count` numbers of Draw15 into draws[0 .. count - 1], the generator's state held
  // in registers meanwhile.
  void Draw15Into(int32_t* draws, int32_t count) {
    internal::Pcg32 generator = draws15_;
    for (int32_t i = 0; i < count; ++i) draws[i] = static_cast<int32_t>(generator.Next() >> 17);
    draws15_ = generator;
  }

  // The next number of the 64-bit generator.
  uint64_t Next64() { return draws64_.Next(); }

 private:
  internal::Pcg32 draws15_;
  RandomStream draws64_;
};

// The seed a set-up uses: `*seed` when given, else the low 32 bits of the calendar time in
// whole seconds.
uint32_t SetupSeed(const uint32_t* seed);

}  // namespace torvane

#endif  // TORVANE_ENGINE_RANDOM_H_
