// The modem simulator behind the client framework: an in-process model of the SIM card, USSD
// sessions, device identity, the SAR state and the maker's service, with the list of services the
// modem offers. It starts by itself on the first framework call; its starting state is read from
// "/etc/modem-sim.json" under the device root, and "/run/modem-sim.sock" under the root takes
// control commands (README.md beside this file).
#pragma once

#include <string>

// Starts the simulator (a no-op when running): state from the file, control socket, framework
// thread. 0, or -1 when the state file exists but cannot be used (the built-in state is kept).
[[nodiscard]] int modem_sim_start();

// Stops it: control socket closed, framework thread ended, every client forgotten. The next
// framework call starts a fresh simulator.
void modem_sim_stop();

// Runs one control command line, as the socket does; returns the one-line JSON answer.
std::string modem_sim_command(const std::string& line);
