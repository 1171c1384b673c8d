/*
 * Expands a seed into generator state, and takes a run's seed from the caller or the clock.
 */
#include "engine/random.h"

#include <ctime>

namespace torvane {
namespace {

uint64_t SplitMix64(uint64_t* x) {
  uint64_t z = (*x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

void RandomStream::Seed(uint64_t seed) {
  uint64_t x = seed ^ 0x5851f42d4c957f2dULL;
  // SplitMix64 maps distinct counters to distinct outputs, so the four words can never all be
  // zero.
  for (uint64_t& word : s_) word = SplitMix64(&x);
}

uint32_t SetupSeed(const uint32_t* seed) {
  if (seed != nullptr) return *seed;
  return static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)) & 0xFFFFFFFFu);
}

}  // namespace torvane
