// Usage notices pushed to the user's client devices: once per billing period and per kind of
// message, each served device gets its message through the push tool. Devices are kept by the
// configuration database; a thread of the service's own pushes when PushDeviceInfo wakes it.
#pragma once

#include <cstdint>

#include "kzr_db.h"

// One line per push: the command and the UTC time.
#define KZR_USAGE_PUSH_LOG "/kzr-resource/resource/statistics/pushInfo.log"

// Longest zone text PushDeviceInfo takes ("+hh:mm" and the like).
constexpr int KZR_USAGE_PUSH_ZONE_MAX = 9;

// Sets the billing day and, when not empty, the zone text the period is counted in, marks the
// kind (0 or 1; any other kind marks none) as pending and wakes the push thread, started on the
// first call. 0, or -1 for a missing or over-long zone or a thread that cannot start.
[[nodiscard]] int PushDeviceInfo(int32_t billing_day, const char* zone, int32_t kind);

// The device list, by token. Each returns the database library's result; -1 for a null argument.
[[nodiscard]] int SetDevicePushInfo(const kzr_db_push_dev* dev);
[[nodiscard]] int GetDevicePushInfo(const char* token, kzr_db_push_dev* dev);
[[nodiscard]] int DeleteDevicePushInfo(const char* token);

// 1 when the current billing period began after the push time text, else 0.
[[nodiscard]] int CheckPush(const char* last_push);
// Runs the push tool for one device and logs the command; 0 when the tool ran.
[[nodiscard]] int call_push(const char* token, const char* message);
// Appends the text to the push log.
void WritePushInfoLog(const char* text);

// For tests: waits until the push thread has handled every wake-up sent so far. 0, or -1 after
// timeout_ms.
[[nodiscard]] int kzr_usage_push_wait_idle(int timeout_ms);
