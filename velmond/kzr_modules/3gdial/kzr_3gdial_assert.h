// The dial-up code's fatal assertion: a caller's programming error ends the process with the
// condition's text, in every build type.
#pragma once

#include <cstdio>
#include <cstdlib>

#define KZR_3GDIAL_ASSERT(cond, text)                                                             \
  do {                                                                                            \
    if (!(cond)) {                                                                                \
      fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", __FILE__, __LINE__, __func__, text); \
      abort();                                                                                    \
    }                                                                                             \
  } while (0)
