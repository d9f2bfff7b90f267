// Data-services utilities and the one way the daemon starts a shell.
#pragma once

#include <cstdio>

// Runs the command as "sh -c" would (a plain program call is started without the shell, see
// kzr_cmd_words); returns its wait status, or -1 when it could not start.
// On a PC (KZR_HOST) a command runs only under a device root, with the root's bin/ first in PATH
// and only when kzr_cmd_check allows it; a refused command is logged, recorded in
// "/var/host_actions" under the root and returns -1.
[[nodiscard]] int ds_system_call(const char* command, int command_len);

// popen(3) through the same shell and the same rules: mode "r" reads the command's standard
// output, "w" writes its standard input. NULL (errno EPERM when refused) when it did not start.
FILE* kzr_popen(const char* command, const char* mode);
// Closes a kzr_popen stream and waits for its command: the wait status, or -1.
[[nodiscard]] int kzr_pclose(FILE* stream);

// The data endpoint of a network device. On a PC the endpoints come from "/etc/ds_epid.conf"
// under the device root, lines "name ep_type iface_id"; an unknown device leaves both outputs as
// they were. Returns 0 when the device was found, -1 otherwise.
[[nodiscard]] int ds_get_epid(const char* dev_name, int* ep_type, int* epid);
