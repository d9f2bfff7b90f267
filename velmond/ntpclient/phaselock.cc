#include "ntpclient/phaselock.h"

#include <algorithm>
#include <cmath>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_result.h"

namespace {

constexpr int RING_SIZE = 16;
constexpr double ERRORBAR_BASE_US = 800.0;
constexpr double FREQ_LIMIT = 16384000.0;  // 250 ppm in units of 2^-16 ppm
enum { V_MIN = 0, V_MAX = 1 };

struct ntp_sample {
  uint32_t abs_sec;
  double skew_us;
  double errorbar_us;
  int32_t freq;
  double min_us;
  double max_us;
};

struct ntp_segment {
  double slope;   // ppm
  double offset;  // microseconds
};

ntp_sample ring[RING_SIZE];
int ring_w = 0;
int ring_count = 0;
ntp_segment upper[RING_SIZE + 1];  // index 0 unused
ntp_segment lower[RING_SIZE + 1];
double left_bound;
double right_bound;

[[nodiscard]] int next(int i) { return (i + 1) % RING_SIZE; }
[[nodiscard]] int prev(int i) { return (i + RING_SIZE - 1) % RING_SIZE; }

double value(int i, int which) { return which == V_MAX ? ring[i].max_us : ring[i].min_us; }

double seconds_between(int from, int to) {
  return static_cast<double>(static_cast<uint32_t>(ring[to].abs_sec - ring[from].abs_sec));
}

// The line from sample j to the sample after it (up to the newest) with the smallest or largest
// slope; returns that sample.
KZR_VALUE int ntp_envelope_search(int j, int to, int from, int keep_larger, ntp_segment* out) {
  int taken = -1;
  for (int n = next(j);; n = next(n)) {
    double slope = (value(n, to) - value(j, from)) / seconds_between(j, n);
    if (taken < 0 || (!keep_larger && slope < out->slope) || (keep_larger && slope >= out->slope)) {
      out->slope = slope;
      out->offset = value(n, to) + slope * seconds_between(n, ring_w);
      taken = n;
    }
    if (n == ring_w) break;
  }
  return taken;
}

double bound(double x, double y) {
  return std::max(0.0, std::min(x - y / 600, x + 0.3 - y / 6000));
}

void ntp_freq_bounds_add(const ntp_segment& s) {
  left_bound = std::min(left_bound, bound(-s.slope, s.offset));
  right_bound = std::min(right_bound, bound(s.slope, -s.offset));
}

double ntp_phase_term(const ntp_segment& a, const ntp_segment& b, double shift) {
  if (b.offset < -1000 || a.offset > 1000) return 0;
  double off = (a.offset + b.offset) / 2;
  double s = shift + (a.slope + b.slope) / 2;
  double p1 = -off / 1800 - s;
  double p2 = -off / 600 - s;
  double t;
  if (off < 0)
    t = p2 < 0 ? p2 : p1 > 0 ? p1 : 0;
  else
    t = p1 < 0 ? p1 : p2 > 0 ? p2 : 0;
  return 1000 / ((b.offset - a.offset) + 1000 + 1200 * (b.slope - a.slope)) * t;
}

// Builds an envelope from the oldest sample to the newest; returns its segment count and the
// box found beside it (set is false when none qualified).
struct envelope_pass {
  int follow;       // which value the envelope follows
  int keep_larger;  // how the envelope's own segments are chosen
  double start;     // the slope the box must lie beyond at first
};

[[nodiscard]] int build_envelope(const envelope_pass& p, ntp_segment* env, ntp_segment* box,
                                 bool* box_set) {
  int other = p.follow == V_MAX ? V_MIN : V_MAX;
  bool is_upper = p.follow == V_MAX;
  int j = next(ring_w), c = 1, nj;
  double last = p.start;
  *box_set = false;
  do {
    nj = ntp_envelope_search(j, p.follow, p.follow, p.keep_larger, &env[c]);
    ntp_segment cand;
    ntp_envelope_search(j, other, p.follow, !p.keep_larger, &cand);
    bool beyond = is_upper ? cand.slope < env[c].slope && cand.slope > last
                           : cand.slope > env[c].slope && cand.slope < last;
    if (beyond && (!*box_set || cand.slope < box->slope)) {
      *box = cand;
      *box_set = true;
    }
    last = env[c].slope;
    c++;
    j = nj;
  } while (nj != ring_w);
  return c - 1;
}

// Adds the upper envelope's segments between the boxes; false when the data are inconsistent.
[[nodiscard]] bool walk_upper(int count, const ntp_segment& a, const ntp_segment& b) {
  bool after_a = false;
  for (int i = 1; i <= count; i++) {
    double s = upper[i].slope;
    if (!after_a) {
      if (s > a.slope) {
        after_a = true;
      } else {
        if (s > b.slope) return false;
        continue;
      }
    }
    if (s > b.slope) break;
    ntp_freq_bounds_add(upper[i]);
  }
  return after_a;
}

[[nodiscard]] bool walk_lower(int count, const ntp_segment& a, const ntp_segment& b) {
  bool after_b = false;
  for (int i = 1; i <= count; i++) {
    double s = lower[i].slope;
    if (!after_b) {
      if (s < b.slope) {
        after_b = true;
      } else {
        if (s < a.slope) return false;
        continue;
      }
    }
    if (s < a.slope) break;
    ntp_freq_bounds_add(lower[i]);
  }
  return after_b;
}

[[nodiscard]] int32_t inconsistent(int32_t freq) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "# inconsistent\n");
  ring_w = next(ring_w);
  return freq;
}

}  // namespace

int32_t contemplate_data(uint32_t abs_sec, double skew_us, double errorbar_us, int32_t freq) {
  ring[ring_w] = {abs_sec, skew_us, errorbar_us - ERRORBAR_BASE_US, freq, 0, 0};
  if (ring_count < RING_SIZE) ring_count++;
  if (ring_count < RING_SIZE) {
    ring_w = next(ring_w);
    return freq;
  }

  // Bounds of each sample, corrected for the frequency changes made since it was taken.
  double cum = 0;
  for (int j = ring_w;; j = prev(j)) {
    ring[j].min_us = ring[j].skew_us - cum - ring[j].errorbar_us;
    ring[j].max_us = ring[j].skew_us - cum + ring[j].errorbar_us;
    if (j == next(ring_w)) break;
    cum += seconds_between(prev(j), j) *
           static_cast<double>(static_cast<int64_t>(ring[j].freq) - freq) / 65536;
  }

  ntp_segment box_a, box_b;
  bool have_a, have_b;
  int upper_count = build_envelope({V_MAX, 0, -500.0}, upper, &box_a, &have_a);
  int lower_count = build_envelope({V_MIN, 1, 500.0}, lower, &box_b, &have_b);
  if (!have_a || !have_b) return inconsistent(freq);

  left_bound = right_bound = 20.0;
  ntp_freq_bounds_add(box_a);
  if (!walk_upper(upper_count, box_a, box_b)) return inconsistent(freq);
  ntp_freq_bounds_add(box_b);
  if (!walk_lower(lower_count, box_a, box_b)) return inconsistent(freq);

  double shift = 0;
  if (left_bound == 0 && right_bound != 0)
    shift = -right_bound;
  else if (right_bound == 0 && left_bound != 0)
    shift = left_bound;
  double total = shift + ntp_phase_term(box_a, box_b, shift);
  // Degenerate samples (two in one second) give infinite slopes; such a result means nothing.
  if (!std::isfinite(total)) return inconsistent(freq);
  double computed = freq - std::trunc(total * 65536 + 0.5);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "# box [( %.3f , %.1f ) ", box_a.slope, box_a.offset);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, " ( %.3f , %.1f )] ", box_b.slope, box_b.offset);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, " delta_f %.3f  computed_freq %d\n", total,
              static_cast<int32_t>(std::clamp(computed, -2147483648.0, 2147483647.0)));
  ring_w = next(ring_w);
  return static_cast<int32_t>(std::clamp(computed, -FREQ_LIMIT, FREQ_LIMIT));
}
