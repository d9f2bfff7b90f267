// Process and system helpers: a command's first output line, the customisation file, the manual
// DNS file and power-off.
#pragma once

constexpr int KZR_CMD_LINE_SIZE = 320;

// Runs "command  > path" through the shell, reads the first line of the file (line feed kept)
// into out (KZR_CMD_LINE_SIZE bytes) and removes the file. 0 when a line was read, else -1 with
// out unchanged. The path must be private to the call.
[[nodiscard]] int kzr_oem_popen_fopen_fgets(const char* command, const char* path, char* out);

enum {
  KZR_CUSTOM_EXTERNAL_VER = 0,
  KZR_CUSTOM_KZRRESOURCE = 1,
  KZR_CUSTOM_QDSP = 2,
  KZR_CUSTOM_RELEASE_INDEX = 3,
};
// One value of the customisation file to read: its kind and where it goes (dst_len bytes).
struct custominfo_field {
  int kind;
  char* dst;
  int dst_len;
};
// Reads the customisation file once and fills each field with its key's value (terminated, at
// most 31 characters, no line end); a field whose key no line holds stays unchanged. The number
// of fields filled, or -1 (nothing changed) for an unknown kind or a file that cannot be read.
[[nodiscard]] int custominfo_xml_parse_all(const custominfo_field* fields, int count);
// The same for one value: 0, or -1 with dst unchanged.
[[nodiscard]] int custominfo_xml_parser(int kind, char* dst, int dst_len);

// Rewrites "/etc/resolv_manual.conf" with a "nameserver" line for each non-empty server (IPv4 or
// IPv6 text). Two empty (or NULL) servers leave the file as it is. 0, or -1 when a server is not
// an address (the file is not touched) or the file cannot be written.
[[nodiscard]] int kzr_write_resolv_manual_conf(const char* dns1, const char* dns2);

// Syncs the file systems and powers the device off; -1 when the power-off call fails.
[[nodiscard]] int kzr_power_off();
