#include "engine/random.h"

#include <ctime>

namespace torvane {
namespace {

// PCG32 (O'Neill): small, fast and of good statistical quality; the draw takes its top 15 bits.
struct Pcg32 {
  uint64_t state = 0;
  uint64_t increment = 0;

  void Seed(uint64_t seed) {
    state = 0;
    increment = (0xda3e39cb94b95bdbULL << 1) | 1u;
    Next();
    state += seed;
    Next();
  }

  uint32_t Next() {
    uint64_t old = state;
    state = old * 6364136223846793005ULL + increment;
    uint32_t xorshifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
    uint32_t rot = static_cast<uint32_t>(old >> 59u);
    return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
  }
};

uint64_t SplitMix64(uint64_t* x) {
  uint64_t z = (*x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

struct Generators {
  Generators() {
    pcg.Seed(1);
    xoshiro.Seed(1);
  }
  Pcg32 pcg;
  RandomStream xoshiro;
};

Generators& Global() {
  static Generators generators;
  return generators;
}

}  // namespace

void RandomStream::Seed(uint64_t seed) {
  uint64_t x = seed ^ 0x5851f42d4c957f2dULL;
  for (uint64_t& word : s_) word = SplitMix64(&x);
}

void SeedRandom(uint32_t seed) {
  Global().pcg.Seed(seed);
  Global().xoshiro.Seed(seed);
}

int32_t Random15() { return static_cast<int32_t>(Global().pcg.Next() >> 17); }

uint64_t Random64() { return Global().xoshiro.Next(); }

uint32_t SetupSeed(const uint32_t* seed) {
  if (seed != nullptr) return *seed;
  return static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)) & 0xFFFFFFFFu);
}

}  // namespace torvane
