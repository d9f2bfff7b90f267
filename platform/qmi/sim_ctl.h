// The simulator's control socket: one JSON command per line, one line answered.
#pragma once

#include <string>

// Listens on the socket path on a thread of its own; a failure is reported on stderr and the
// simulator runs without it.
void sim_ctl_start(const std::string& path);
// Ends the thread and removes the socket.
void sim_ctl_stop();
// Runs one command (modem_sim.cc).
std::string sim_ctl_command(const std::string& line);
