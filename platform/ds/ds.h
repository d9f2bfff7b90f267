// Data-services utilities.
#pragma once

// Has a shell run the command; returns the shell's wait status, or -1 when it could not start.
int ds_system_call(const char* command, int command_len);

// The data endpoint of a network device. On a PC the endpoints come from "/etc/ds_epid.conf"
// under the device root, lines "name ep_type iface_id"; an unknown device leaves both outputs as
// they were. Returns 0 when the device was found, -1 otherwise.
int ds_get_epid(const char* dev_name, int* ep_type, int* epid);
