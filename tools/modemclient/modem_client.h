// The modem simulator's control client: one JSON command line to its control socket
// ("/run/modem-sim.sock" under the device root) and the one-line answer. Used by modemctl and the
// tests.
#pragma once

#include <string>

// Sends `line` and a newline to the socket at `socket_path` and reads the first answer line into
// *answer (without its newline), waiting at most timeout_ms for each read. 0, or -1 when the
// socket cannot be reached or no whole answer line arrives in time.
int kzr_modem_ctl(const std::string& socket_path, const std::string& line, std::string* answer,
                  int timeout_ms = 10000);

// The control socket's path under a device root.
std::string kzr_modem_ctl_path(const std::string& root);
