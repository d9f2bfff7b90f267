#include "kzr_modules/usage/kzr_usage_time_utility.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_host_clock.h"

namespace {

std::atomic<kzr_usage_clock_fn> usage_clock{nullptr};
std::atomic<kzr_usage_clock_fn> uptime_clock{nullptr};

constexpr const char* kDateScan = "%4d-%02d-%02d %02d:%02d:%02d";

[[nodiscard]] bool fits_i32(int64_t t) {
  return t >= std::numeric_limits<int32_t>::min() && t <= std::numeric_limits<int32_t>::max();
}

// A date text as UTC seconds; false when the text lacks one of its six numbers or the date is
// outside the 32-bit range the records hold.
[[nodiscard]] bool parse_date(const char* text, int32_t* out) {
  int f[6] = {};
  if (!text || sscanf(text, kDateScan, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]) != 6) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "not a date text: %s\n", text ? text : "(null)");
    return false;
  }
  struct tm tm = {};
  tm.tm_year = f[0] - 1900;
  tm.tm_mon = f[1] - 1;
  tm.tm_mday = f[2];
  tm.tm_hour = f[3];
  tm.tm_min = f[4];
  tm.tm_sec = f[5];
  // UTC, as time2str writes it: the local zone must not move a stored date.
  int64_t t = timegm(&tm);
  if (!fits_i32(t)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "date outside the 32-bit time range: %s\n", text);
    return false;
  }
  *out = static_cast<int32_t>(t);
  return true;
}

// Now moved into the zone, broken down as UTC.
struct tm zone_now(const char* zone) {
  time_t now = kzr_usage_now() + GetSecondsOfTimeZone(zone);
  struct tm tm = {};
  gmtime_r(&now, &tm);
  return tm;
}

// Last day of the month `months_ahead` away from now's month: the day before the first of the
// month after it.
[[nodiscard]] int last_day_of_month(const struct tm& now, int months_ahead) {
  struct tm t = now;
  t.tm_mday = 1;
  t.tm_mon += months_ahead + 1;
  t.tm_isdst = 0;
  time_t day_before = timegm(&t) - 86400;
  gmtime_r(&day_before, &t);
  return t.tm_mday;
}

// Writes year, month (0-based, one step out of range is carried into the year), day and hour as
// a date text. Days and hours are printed as given: day 0 and hour 24 are meant.
void write_billing_text(char* out, int year, int mon, int day, int hour) {
  if (mon < 0) {
    mon += 12;
    year -= 1;
  } else if (mon > 11) {
    mon -= 12;
    year += 1;
  }
  struct tm tm = {};
  tm.tm_year = year;
  tm.tm_mon = mon;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  if (strftime(out, KZR_USAGE_DATE_SIZE, "%Y-%m-%d %H:%M:%S", &tm) == 0) {
    // A stored billing day is used as it comes, and the period is asked for at every traffic
    // report: a day that gives no date is written down once, until another one does.
    static std::atomic<int64_t> logged{std::numeric_limits<int64_t>::min()};
    if (logged.exchange(day) != day)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "billing day %d gives no date text\n", day);
    out[0] = '\0';
  }
}

}  // namespace

time_t kzr_usage_now(void) {
  kzr_usage_clock_fn clock = usage_clock.load();
  return clock ? clock() : kzr_host_time();
}

void kzr_usage_set_clock(kzr_usage_clock_fn clock) { usage_clock.store(clock); }

int64_t kzr_usage_uptime_ms(void) {
  kzr_usage_clock_fn clock = uptime_clock.load();
  if (clock) return int64_t{clock()} * 1000;
  struct timespec ts;
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

void kzr_usage_set_uptime_clock(kzr_usage_clock_fn clock) { uptime_clock.store(clock); }

char* time2str(int32_t time, char* buf, int32_t size) {
  if (!buf || size <= 10) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get current datetitme buffer overflow.\n");
    return nullptr;
  }
  time_t t = time;
  struct tm tm;
  if (!gmtime_r(&t, &tm)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get current time error.\n");
    return nullptr;
  }
  snprintf(buf, static_cast<size_t>(size), "%4d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
           tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

int32_t str2time(const char* text) {
  int32_t t;
  return parse_date(text, &t) ? t : -1;
}

char* time_str_add(int32_t seconds, char* dst, const char* src) {
  int32_t t;
  if (!dst || !parse_date(src, &t)) return dst;
  int64_t moved = static_cast<int64_t>(t) + seconds;
  if (!fits_i32(moved)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s moved by %d s leaves the 32-bit time range\n", src, seconds);
    return dst;
  }
  time2str(static_cast<int32_t>(moved), dst, KZR_USAGE_DATE_SIZE);
  return dst;
}

int32_t GetSecondsOfTimeZone(const char* zone) {
  // No zone yet (the clock has not set one) is UTC, as every usage read finds it until then: no
  // fault to write down on each read.
  if (!zone || !*zone) return 0;
  int h = 0, m = 0;
  bool read = false;
  if (zone[0] == '+')
    read = sscanf(zone, "+%9d:%9d", &h, &m) >= 1;
  else if (zone[0] == '-')
    read = sscanf(zone, "-%9d:%9d", &h, &m) >= 1;
  int64_t secs = 3600LL * h + 60LL * m;
  if (!read || !fits_i32(secs)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Time zone format error timeZone:%s!\n", zone);
    return 0;
  }
  return static_cast<int32_t>(zone[0] == '-' ? -secs : secs);
}

void get_billing_start_time(char* out, int32_t billing_day, const char* zone) {
  if (!out) return;
  struct tm now = zone_now(zone);
  int mon = now.tm_mon, day = billing_day;
  if (now.tm_mday < billing_day) {
    if (billing_day > last_day_of_month(now, -1))
      day = 1;
    else
      mon -= 1;
  }
  write_billing_text(out, now.tm_year, mon, day, 0);
}

void get_billing_end_time(char* out, int32_t billing_day, const char* zone) {
  if (!out) return;
  struct tm now = zone_now(zone);
  int months_ahead = now.tm_mday < billing_day ? 0 : 1;
  int last = last_day_of_month(now, months_ahead);
  write_billing_text(out, now.tm_year, now.tm_mon + months_ahead,
                     billing_day < last ? billing_day : last, 24);
}
