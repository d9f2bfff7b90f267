// The seed of a randomised test: drawn anew on every run, so that repeated runs (tools/stress.sh)
// explore new sequences, and printed, so that a failing one can be run again by setting the named
// environment variable to it.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <random>

inline uint32_t kzr_test_seed(const char* env_name) {
  const char* given = getenv(env_name);
  const uint32_t seed = given != nullptr && *given != '\0'
                            ? static_cast<uint32_t>(strtoul(given, nullptr, 10))
                            : std::random_device{}();
  printf("seed %u (%s=%u repeats it)\n", seed, env_name, seed);
  fflush(stdout);
  return seed;
}
