// The router adapter's UPnP side: miniupnpd's configuration from its template and the records,
// and the daemon's start.
#include <cstring>
#include <sstream>
#include <string>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/router/kzr_router_al.h"
#include "kzr_root.h"

namespace {

constexpr const char* kTemplate = "/kzr-resource/resource/router/miniupnpd.conf";
constexpr const char* kConf = "/etc/miniupnpd/miniupnpd.conf";
constexpr int kTextMax = 64 * 1024;

struct UpnpKey {
  const char* key;
  const char* (*value)(const kzr_router_info*, const kzr_router_config*);
};

// The device description, in the order the keys are set.
constexpr UpnpKey kKeys[] = {
    {"uuid", [](const kzr_router_info* i, const kzr_router_config*) { return +i->UpnpUuid; }},
    {"friendly_name",
     [](const kzr_router_info*, const kzr_router_config* c) { return +c->UpnpFriendlyName; }},
    {"manufacturer_name",
     [](const kzr_router_info*, const kzr_router_config* c) { return +c->UpnpManufacturerName; }},
    {"manufacturer_url",
     [](const kzr_router_info*, const kzr_router_config* c) { return +c->UpnpManufacturerUrl; }},
    {"model_name",
     [](const kzr_router_info*, const kzr_router_config* c) { return +c->UpnpModelName; }},
    {"model_description",
     [](const kzr_router_info*, const kzr_router_config* c) { return +c->UpnpModelDescription; }},
    {"model_url",
     [](const kzr_router_info*, const kzr_router_config* c) { return +c->UpnpModelUrl; }},
    {"model_number",
     [](const kzr_router_info*, const kzr_router_config* c) { return +c->UpnpModelNumber; }},
};

// A description text counts only when it is neither empty nor begins with "0".
[[nodiscard]] bool value_set(const char* v) { return v[0] && v[0] != '0'; }

[[nodiscard]] bool key_valid(const char* key) {
  if (!key || !*key) return false;
  for (const char* p = key; *p; p++)
    if (!((*p >= 'a' && *p <= 'z') || *p == '_')) return false;
  return true;
}

// Both "key=..." and "#key=..." lines become "key=value". False when the value cannot be a
// configuration value.
[[nodiscard]] bool set_key(std::string* text, const char* key, const std::string& value) {
  if (!key_valid(key) || !kzr_str_is_clean(value)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: refused a UPnP value for %s\n",
                key ? key : "(null)");
    return false;
  }
  const std::string active = std::string(key) + "=";
  std::istringstream in(*text);
  std::string out, line;
  while (std::getline(in, line)) {
    if (line.starts_with(active) || line.starts_with("#" + active)) line = active + value;
    out += line + "\n";
  }
  *text = std::move(out);
  return true;
}

}  // namespace

int kzr_sec_upnp_conf_set(const char* key, const char* value) {
  if (!key) return 0;
  std::string text;
  if (!value || kzr_system_read_text(kConf, &text, kTextMax) != 0) return -1;
  if (!set_key(&text, key, value)) return -1;
  return kzr_system_replace_file(kConf, text.data(), text.size());
}

int kzr_sec_upnp_init() {
  kzr_router_info* info = kzr_router_info_or_log();
  if (!info) return -1;
  kzr_router_config* cfg = kzr_router_config_or_log();
  if (!cfg) return -1;
  // Every start begins from the template; the file is written once, whole, or not at all.
  std::string text;
  if (kzr_system_read_text(kTemplate, &text, kTextMax) != 0) return -1;
  for (const UpnpKey& k : kKeys) {
    const char* v = k.value(info, cfg);
    if (value_set(v) && !set_key(&text, k.key, v)) return -1;
  }
  if (!set_key(&text, "presentation_url", std::string("http://") + cfg->HostName + "/")) return -1;
  return kzr_system_replace_file(kConf, text.data(), text.size());
}

int kzr_router_upnp_init() {
  kzr_router_config* cfg = kzr_router_config_or_log();
  if (!cfg) return -1;
  // The media server is not the UPnP daemon; this start goes on whether or not it stopped.
  (void)kzr_oem_system_call(
      (kzr_shell_quote(kzr_root_path("/etc/init.d/minidlna")) + " stop").c_str());
  if (!kzr_router_offered(cfg->UPNP)) return 0;
  kzr_router_info* info = kzr_router_info_or_log();
  if (!info) return -1;
  if (!info->UPNP) return 0;
  return kzr_oem_system_call(
             (kzr_shell_quote(kzr_root_path("/etc/init.d/miniupnpd")) + " start").c_str()) == 0
             ? 0
             : -1;
}
