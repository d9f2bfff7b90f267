// The frequency estimator: keeps the last 16 replies and derives a corrected kernel frequency
// (units of 2^-16 ppm) from the envelope of their offsets.
#pragma once

#include <cstdint>

// Adds one sample; returns freq unchanged until 16 samples are held or when the data are
// inconsistent, else the new frequency, limited to plus or minus 250 ppm.
[[nodiscard]] int32_t contemplate_data(uint32_t abs_sec, double skew_us, double errorbar_us,
                                       int32_t freq);
