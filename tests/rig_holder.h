// What rig_tests tells rig_holder, the test program it kills, in its environment.
#pragma once

constexpr const char* kPidFileVar = "KZR_RIG_PID_FILE";  // receives the daemon's pid
constexpr const char* kChainVar = "KZR_RIG_CHAIN";  // "unshare": as the full-disk test starts it
