// Message times: seconds since 1980-01-06 00:00:00 (the GPS epoch) to calendar fields, date
// texts and the modem's BCD time stamps, and back. No time zone is applied anywhere. Exact from
// 1980-01-06 to 2099-12-31 (every fourth year from 1980 is a leap year).
#pragma once

#include <cstdint>

#include "kzr_result.h"

struct kzr_calendar_time {
  uint16_t year;   // 1980 on
  uint16_t month;  // 1 to 12
  uint16_t day;    // 1 to 31
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t day_of_week;  // 0 Monday to 6 Sunday
};

// The modem's SMS time stamp: two BCD digits per field, tens in the high nibble; year 2000-2099.
struct kzr_qmi_timestamp {
  uint8_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  int8_t timezone;  // not used by the conversions
};
static_assert(sizeof(kzr_qmi_timestamp) == 7);

// Room every date text needs, terminator included.
constexpr int KZR_DATE_TEXT_SIZE = 23;

uint32_t kzr_div_rem16(uint32_t a, uint32_t b, uint16_t* rem);
void kzr_secs_to_calendar(uint32_t secs, kzr_calendar_time* out);
// 0 for a month outside 1 to 12; day_of_week is not read.
uint32_t kzr_calendar_to_secs(const kzr_calendar_time* time);

// "dd-mm-yyyy hh:mm:ss", "yyyy-mm-dd hh:mm:ss" and "hh:mm:ss AM mm/dd/yyyy" into a buffer of
// KZR_DATE_TEXT_SIZE bytes; the number of characters written, 0 for a null buffer.
KZR_VALUE int kzr_secs_to_date_text_dmy(char* buf, uint32_t secs);
KZR_VALUE int kzr_secs_to_date_text_ymd(char* buf, uint32_t secs);
KZR_VALUE int kzr_secs_to_date_text_12h(char* buf, uint32_t secs);

// Reads "year-month-day hour:minute:second" (any run of '-', ':' and ' ' separates; later
// fields may be missing); the text is split in place. 0 for a null text or one without a month
// of 1 to 12.
uint32_t kzr_date_text_to_secs(char* text);

void kzr_qmi_timestamp_to_secs(kzr_qmi_timestamp ts, uint32_t* out);
// Fills the six BCD fields; the timezone byte is left as the caller set it.
void kzr_qmi_secs_to_timestamp(uint32_t secs, kzr_qmi_timestamp* out);
