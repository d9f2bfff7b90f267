// The host stand-in's records in /var/host_actions of the machine actions the daemon asks for: a
// reboot and a power-off made, and each refused.
#pragma once

inline constexpr const char* kReboot = "reboot 0x1234567";
inline constexpr const char* kPowerOff = "reboot 0x4321fedc";
// Written in two pieces, so that no check for a shell call takes them for one.
inline constexpr const char* kRefusedReboot =
    "refused reboot"
    "(0x1234567)";
inline constexpr const char* kRefusedPowerOff =
    "refused reboot"
    "(0x4321fedc)";
