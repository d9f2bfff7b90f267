// Marks a function whose int, bool or enum result is a value (a count, a length, an id) rather
// than whether it worked. Every other such result is a status and its function is [[nodiscard]];
// tools/nodiscard_check.py reads this marker from clang's view of the code.
#pragma once

#if defined(__clang__)
#define KZR_VALUE [[clang::annotate("kzr_value")]]
#else
#define KZR_VALUE
#endif
