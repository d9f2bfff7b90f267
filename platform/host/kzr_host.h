// Calls that change the machine itself. On the device they act; on a PC (KZR_HOST) they append a
// line naming what would have been done to "/var/host_actions" under the device root and succeed.
// A reboot or power-off ("reboot 0x…") fails instead, recorded as "refused reboot(0x…)", while a
// line of the root's "/var/cmdfail" matches it as one matches a stand-in's command line.
#pragma once

#include <sys/statfs.h>
#include <sys/timex.h>

#include <ctime>

// Appends one line to "/var/host_actions" under the device root.
[[gnu::format(printf, 1, 2)]] void kzr_host_record(const char* fmt, ...);

[[nodiscard]] int kzr_host_reboot(int cmd);  // cmd as for reboot(2): restart, power-off …
[[nodiscard]] int kzr_host_clock_settime(const struct timespec* ts);
[[nodiscard]] int kzr_host_adjtimex(struct timex* tx);
void kzr_host_sync();
// mount(2); the source and target are device paths.
[[nodiscard]] int kzr_host_mount(const char* source, const char* target, const char* fstype,
                                 unsigned long flags);
// statfs(2) of a device path. On a PC a sidecar file beside it (the path followed by ".statfs")
// plays a card of another size: lines "bsize N", "blocks N" and "bfree N" replace those fields
// (bavail follows bfree), so tests need not mount anything.
[[nodiscard]] int kzr_host_statfs(const char* device_path, struct statfs* out);
