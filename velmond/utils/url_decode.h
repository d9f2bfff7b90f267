// Decoding of form-style request texts.
#pragma once

#include <cstdint>

#include "kzr_result.h"

// Copies src to dst turning "+" into a space and "%" with two hexadecimal digits into that byte
// (any other "%" is copied); stops at the end of src or after len output bytes and writes a NUL,
// so dst holds len + 1 bytes. dst may equal src. Returns the bytes written, which count a decoded
// NUL ("%00") as one.
KZR_VALUE int32_t kzr_url_decode(char* dst, const char* src, int32_t len);
