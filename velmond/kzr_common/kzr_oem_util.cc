#include "kzr_common/kzr_oem_util.h"

#include <linux/reboot.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "kzr_common/kzr_oem_conv.h"
#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_host.h"
#include "kzr_root.h"

namespace {

constexpr const char* kCustomFile = "/kzr-resource/resource/kzrcfg/config.xml";
constexpr const char* kCustomKeys[] = {"External_Ver", "KZRRESOURCE", "QDSP", "Release_Index"};
constexpr int kCustomKinds = static_cast<int>(sizeof kCustomKeys / sizeof kCustomKeys[0]);
// The file is a few lines long; this only bounds what a damaged one could make us hold.
constexpr int kCustomFileMax = 64 * 1024;
// A value is at most this long, with its line end, as one 32-byte line read gave it.
constexpr size_t kCustomValueMax = 31;
constexpr const char* kResolvManual = "/etc/resolv_manual.conf";

std::string_view trim_blanks(std::string_view v) {
  size_t first = v.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return v.substr(first, v.find_last_not_of(" \t") - first + 1);
}

// The value of key on the first line holding it: the text between the line's first ">" and the
// next "<" (the whole line when it has neither), blanks trimmed. Same result as the grep and sed
// pipeline this file was once read with, without starting a shell per key at start-up.
[[nodiscard]] bool custom_value(std::string_view text, const char* key, std::string* out) {
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? end : end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    if (line.find(key) == std::string_view::npos) continue;
    if (size_t gt = line.find('>'); gt != std::string_view::npos) line.remove_prefix(gt + 1);
    line = trim_blanks(line.substr(0, line.find('<')));
    line = line.substr(0, kCustomValueMax);
    // The value is a field of its own: a carriage return of the line end is not part of it.
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    *out = line;
    return true;
  }
  return false;
}

}  // namespace

int kzr_oem_popen_fopen_fgets(const char* command, const char* path, char* out) {
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_popen_fopen_fgets");
  if (!command || !path || !out) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameters are invalid!\n");
    return -1;
  }
  const std::string file = kzr_root_path(path);
  const std::string quoted = kzr_shell_quote(file);
  if (kzr_oem_system_call((std::string(command) + "  > " + quoted).c_str()) != 0) return -1;
  FILE* f = fopen(file.c_str(), "r");
  if (!f) return -1;
  bool got = fgets(out, KZR_CMD_LINE_SIZE, f) != nullptr;
  fclose(f);
  // A scratch file left behind is replaced by the next call's output.
  (void)kzr_oem_system_call(("rm -rf " + quoted).c_str());
  if (!got) return -1;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_popen_fopen_fgets tmp_buf = %s\n", out);
  return 0;
}

int custominfo_xml_parse_all(const custominfo_field* fields, int count) {
  for (int i = 0; i < count; i++) {
    if (fields[i].kind < 0 || fields[i].kind >= kCustomKinds) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid xml info: %d\n", fields[i].kind);
      return -1;
    }
    if (!fields[i].dst || fields[i].dst_len < 1) return -1;
  }
  std::string text;
  if (kzr_system_read_text(kCustomFile, &text, kCustomFileMax) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cannot read %s\n", kCustomFile);
    return -1;
  }
  int filled = 0;
  for (int i = 0; i < count; i++) {
    std::string value;
    if (!custom_value(text, kCustomKeys[fields[i].kind], &value)) continue;
    // A value cut to fit would be another value: it is not taken, and the field keeps what it
    // held, as for a value that cannot be read.
    if (fields[i].dst_len <= 0 || value.size() >= static_cast<size_t>(fields[i].dst_len)) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "custom value of %s too long, not taken\n",
                  kCustomKeys[fields[i].kind]);
      continue;
    }
    kzr_str_copy_cut(fields[i].dst, static_cast<size_t>(fields[i].dst_len), value);  // fits
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "buf:%s,buf_len:%d\n", fields[i].dst, fields[i].dst_len);
    filled++;
  }
  return filled;
}

int custominfo_xml_parser(int kind, char* dst, int dst_len) {
  const custominfo_field field = {kind, dst, dst_len};
  return custominfo_xml_parse_all(&field, 1) == 1 ? 0 : -1;
}

int kzr_write_resolv_manual_conf(const char* dns1, const char* dns2) {
  std::string text;
  for (const char* server : {dns1, dns2}) {
    if (!server || !*server) continue;
    // The file is read by the resolver: only an address may become a line of it.
    if (!kzr_ip_address_valid(server)) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "invalid DNS server address\n");
      return -1;
    }
    text += "nameserver ";
    text += server;
    text += '\n';
  }
  if (text.empty()) return 0;
  return kzr_system_write_file(kResolvManual, text.c_str());
}

int kzr_power_off() {
  kzr_host_sync();
  if (kzr_host_reboot(LINUX_REBOOT_CMD_POWER_OFF) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "power off failed\n");
    return -1;
  }
  return 0;
}
