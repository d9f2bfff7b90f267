/*
 * Converts between seconds counted from 6 January 1980, calendar fields, date texts and packed
 * decimal time stamps. All paths meet in kzr_secs_to_calendar and kzr_calendar_to_secs, which
 * count days from 1 January 1980 in four-year cycles that begin with a leap year. The text and
 * stamp functions only rearrange or encode those fields, and no time zone is applied.
 */
#include "utils/time.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kzr_common/kzr_oem_log.h"

namespace {

constexpr uint32_t kEpochOffset = 432000;  // 1980-01-01 to 1980-01-06, in seconds

constexpr uint16_t kLeapDaysBefore[13] = {0,   31,  60,  91,  121, 152, 182,
                                          213, 244, 274, 305, 335, 366};
constexpr uint16_t kDaysBefore[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
// Day on which each year of a cycle starts: the leap year takes days 0 to 365, so the second year
// starts at 366.
constexpr uint16_t kCycleYearStart[5] = {0, 366, 731, 1096, 1461};
constexpr uint16_t kCycleNewYearWeekday[4] = {1, 3, 4, 5};  // 1980 to 1983, 0 Monday

// Field names of the time stamp, in their order, for the traces.
constexpr const char* kStampFields[7] = {"year",   "month",  "day",     "hour",
                                         "minute", "second", "timezone"};

uint8_t stamp_byte(const kzr_qmi_timestamp& ts, int i) {
  const uint8_t bytes[7] = {
      ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, static_cast<uint8_t>(ts.timezone)};
  return bytes[i];
}

uint16_t bcd_decode(uint8_t b) { return static_cast<uint16_t>(10 * (b >> 4) + (b & 0x0f)); }
// Tens go in the high half and units in the low half, so 24 becomes 0x24; values must stay below
// 100 to fit.
uint8_t bcd_encode(uint32_t v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }

}  // namespace

uint32_t kzr_div_rem16(uint32_t a, uint32_t b, uint16_t* rem) {
  *rem = static_cast<uint16_t>(a % b);
  return a / b;
}

// Zero seconds becomes day 5 after adding the offset: cycle 0, year 1980, weekday (1 + 5) % 7 = 6,
// a Sunday, and day 5 + 1 = 6 of January.
void kzr_secs_to_calendar(uint32_t secs, kzr_calendar_time* out) {
  if (!out) return;
  uint32_t t = secs + kEpochOffset;
  t = kzr_div_rem16(t, 60, &out->second);
  t = kzr_div_rem16(t, 60, &out->minute);
  t = kzr_div_rem16(t, 24, &out->hour);
  // 1461 is three years of 365 days plus one of 366. Counting every fourth year as leap matches
  // the Gregorian calendar from 1980 to 2099.
  uint32_t cycles = t / 1461;
  uint32_t d = t % 1461;
  uint32_t y = d <= 365 ? 0 : d <= 730 ? 1 : d <= 1095 ? 2 : 3;
  out->year = static_cast<uint16_t>(1980 + 4 * cycles + y);
  d -= kCycleYearStart[y];
  // A cycle is 208 weeks and 5 days, so each one moves the weekday on by 5.
  out->day_of_week = static_cast<uint16_t>((5 * cycles + kCycleNewYearWeekday[y] + d) % 7);
  const uint16_t* before = y == 0 ? kLeapDaysBefore : kDaysBefore;
  // before[month] is the first day of the following month. Day 59 stays in February in a leap
  // year, as the 29th, but is 1 March in a common year.
  uint16_t month = 1;
  while (month < 12 && before[month] <= d) month++;
  out->month = month;
  out->day = static_cast<uint16_t>(d + 1 - before[month - 1]);
}

// 1 March 2000 at midnight is 5 cycles of 1461 days plus 60, or 7365 days, giving 635904000
// seconds. The month is checked because it indexes the tables; the weekday is ignored. The 0
// returned for a bad month is also the value of the epoch itself.
uint32_t kzr_calendar_to_secs(const kzr_calendar_time* time) {
  if (!time || time->month < 1 || time->month > 12) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "invalid calendar month\n");
    return 0;
  }
  int32_t years = time->year - 1980;
  uint32_t days = 1461u * static_cast<uint32_t>(years / 4);
  uint32_t in_cycle = time->year % 4;
  if (in_cycle == 0)
    days += kLeapDaysBefore[time->month - 1];
  else
    days += kCycleYearStart[in_cycle] + kDaysBefore[time->month - 1];
  days += time->day - 1u;
  return ((days * 24 + time->hour) * 60 + time->minute) * 60 + time->second - kEpochOffset;
}

int kzr_secs_to_date_text_dmy(char* buf, uint32_t secs) {
  if (!buf) return 0;
  kzr_calendar_time t;
  kzr_secs_to_calendar(secs, &t);
  return snprintf(buf, KZR_DATE_TEXT_SIZE, "%02d-%02d-%d %02d:%02d:%02d", t.day, t.month, t.year,
                  t.hour, t.minute, t.second);
}

int kzr_secs_to_date_text_ymd(char* buf, uint32_t secs) {
  if (!buf) return 0;
  kzr_calendar_time t;
  kzr_secs_to_calendar(secs, &t);
  return snprintf(buf, KZR_DATE_TEXT_SIZE, "%d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
}

int kzr_secs_to_date_text_12h(char* buf, uint32_t secs) {
  if (!buf) return 0;
  kzr_calendar_time t;
  kzr_secs_to_calendar(secs, &t);
  // Hours 0 and 12 both show as 12, and 13 shows as 1; the A or P comes from the 24-hour value.
  int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
  return snprintf(buf, KZR_DATE_TEXT_SIZE, "%02d:%02d:%02d %cM %02d/%02d/%d", hour12, t.minute,
                  t.second, t.hour < 12 ? 'A' : 'P', t.month, t.day, t.year);
}

// Expects year, month, day, then the time, as kzr_secs_to_date_text_ymd writes them. The text must
// be writable, since strtok_r puts terminators into it. Missing fields stay 0, so a text without a
// month returns 0.
uint32_t kzr_date_text_to_secs(char* text) {
  if (!text) return 0;
  uint16_t fields[6] = {};
  char* save = nullptr;
  int n = 0;
  for (char* f = strtok_r(text, "-: ", &save); f && n < 6; f = strtok_r(nullptr, "-: ", &save))
    fields[n++] = static_cast<uint16_t>(atoi(f));
  kzr_calendar_time t = {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], 0};
  return kzr_calendar_to_secs(&t);
}

void kzr_qmi_timestamp_to_secs(kzr_qmi_timestamp ts, uint32_t* out) {
  if (!out) return;
  for (int i = 0; i < 7; i++)
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "ZELNIE: time.%s:%d\n", kStampFields[i], stamp_byte(ts, i));
  // Each byte holds two decimal digits, so a year byte of 0x24 means 2024. The timezone is traced
  // but does not shift the result.
  kzr_calendar_time t = {static_cast<uint16_t>(2000 + bcd_decode(ts.year)),
                         bcd_decode(ts.month),
                         bcd_decode(ts.day),
                         bcd_decode(ts.hour),
                         bcd_decode(ts.minute),
                         bcd_decode(ts.second),
                         0};
  *out = kzr_calendar_to_secs(&t);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "ZELNIE: new_msg_node->node.time:%d\n", static_cast<int>(*out));
}

void kzr_qmi_secs_to_timestamp(uint32_t secs, kzr_qmi_timestamp* out) {
  if (!out) return;
  kzr_calendar_time t;
  kzr_secs_to_calendar(secs, &t);
  // Adding 48 makes 2000 a multiple of 256, so the remainder is the year within the century: 2024
  // gives 24. The timezone field is left as the caller had it.
  out->year = bcd_encode((t.year + 48u) % 256u);
  out->month = bcd_encode(t.month);
  out->day = bcd_encode(t.day);
  out->hour = bcd_encode(t.hour);
  out->minute = bcd_encode(t.minute);
  out->second = bcd_encode(t.second);
  for (int i = 0; i < 7; i++)
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "ZELNIE: time->%s:%d\n", kStampFields[i], stamp_byte(*out, i));
}
