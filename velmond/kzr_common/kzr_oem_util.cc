#include "kzr_common/kzr_oem_util.h"

#include <linux/reboot.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "kzr_common/kzr_oem_conv.h"
#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_host.h"
#include "kzr_root.h"

namespace {

constexpr const char* kCustomFile = "/kzr-resource/resource/kzrcfg/config.xml";
constexpr const char* kCustomKeys[] = {"External_Ver", "KZRRESOURCE", "QDSP", "Release_Index"};
constexpr int kCustomLineSize = 32;
constexpr const char* kResolvManual = "/etc/resolv_manual.conf";

struct pipe_closer {
  void operator()(FILE* f) const { kzr_oem_pclose(f); }
};

void strip_line_end(char* text) {
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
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
  kzr_oem_system_call((std::string(command) + "  > " + quoted).c_str());
  FILE* f = fopen(file.c_str(), "r");
  if (!f) return -1;
  bool got = fgets(out, KZR_CMD_LINE_SIZE, f) != nullptr;
  fclose(f);
  kzr_oem_system_call(("rm -rf " + quoted).c_str());
  if (!got) return -1;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_popen_fopen_fgets tmp_buf = %s\n", out);
  return 0;
}

int custominfo_xml_parser(int kind, char* dst, int dst_len) {
  constexpr int kKinds = static_cast<int>(sizeof kCustomKeys / sizeof kCustomKeys[0]);
  if (kind < 0 || kind >= kKinds) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid xml info: %d\n", kind);
    return -1;
  }
  if (!dst || dst_len < 1) return -1;
  // The text between the first ">" and the following "<" of the key's line, blanks trimmed.
  const std::string cmd = "grep " + kzr_shell_quote(kCustomKeys[kind]) + " " +
                          kzr_shell_quote(kzr_root_path(kCustomFile)) +
                          " | sed -e 's/^[^>]*>//' -e 's/<.*$//' -e 's/^[[:blank:]]*//'"
                          " -e 's/[[:blank:]]*$//'";
  std::unique_ptr<FILE, pipe_closer> p(kzr_oem_popen(cmd.c_str()));
  if (!p) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "KZR_POPEN failed!");
    return -1;
  }
  char line[kCustomLineSize];
  if (!fgets(line, sizeof line, p.get())) return -1;
  // The value is a field of its own: the line end is not part of it.
  strip_line_end(line);
  kzr_str_copy(dst, static_cast<size_t>(dst_len), line);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "buf:%s,buf_len:%d\n", dst, dst_len);
  return 0;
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
