// The router's two settings tables and the loading of the records at start.
#include <unistd.h>

#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/router/kzr_router.h"
#include "kzr_root.h"

namespace {

// Fills the router's two in-memory records from the settings store at start. Two column tables tie
// stored columns to struct members, and load_held walks a table, checking values against their
// declarations as it goes. kzr_oem_router_data_init drives it: it clears the records, loads the
// config and then the info, and only then derives what is still lacking, the switches on a first
// start and a UPnP UUID. Derived values go into the info record under its mutex and are then saved
// through the same info table.
constexpr const char* kStatusCover = "/kzr-resource/resource/router/status_cover";
constexpr const char* kUuidSource = "/proc/sys/kernel/random/uuid";
// The text form of a UUID is 32 hex digits and 4 hyphens, 36 characters, without the line feed
// that follows it in the source.
constexpr size_t kUuidLen = 36;

#define INFO(id, name, type, member) KZR_SETTING(id, name, type, kzr_router_info, member)
// The quoted name is also the key load_held looks a declaration up by, so a renamed column loses
// its check and its fallback unless the declaration is renamed with it.
const kzr_settings_column kInfoColumns[] = {
    INFO(ROUTER_COL_DHCP_STATUS, "DHCPStatus", KZR_DB_TYPE_BOOL, DHCPStatus),
    INFO(ROUTER_COL_GATEWAY, "DHCPGateway", KZR_DB_TYPE_STRING, DHCPGateway),
    INFO(ROUTER_COL_NETMASK, "DHCPNetMask", KZR_DB_TYPE_STRING, DHCPNetMask),
    INFO(ROUTER_COL_DHCP_LEASE_TIME, "DHCPLeaseTime", KZR_DB_TYPE_INT32, DHCPLeaseTime),
    INFO(ROUTER_COL_DHCP_START_IP, "DHCPStartIP", KZR_DB_TYPE_STRING, DHCPStartIP),
    INFO(ROUTER_COL_DHCP_END_IP, "DHCPEndIP", KZR_DB_TYPE_STRING, DHCPEndIP),
    INFO(ROUTER_COL_HOST_NAME, "HostName", KZR_DB_TYPE_STRING, HostName),
    INFO(ROUTER_COL_FIREWALL, "FirewallStatus", KZR_DB_TYPE_BOOL, FirewallStatus),
    INFO(ROUTER_COL_DMZ, "DMZStatus", KZR_DB_TYPE_BOOL, dmz.status),
    INFO(ROUTER_COL_DMZ_IP, "DMZIP", KZR_DB_TYPE_STRING, dmz.ip),
    INFO(ROUTER_COL_IP_FILTER, "IPFilter", KZR_DB_TYPE_BOOL, ip_filter.status),
    INFO(ROUTER_COL_MAX_IP_FILTER, "MaxIPFilterNum", KZR_DB_TYPE_BYTE, ip_filter.max_num),
    INFO(ROUTER_COL_URL_FILTER, "URLFilter", KZR_DB_TYPE_BOOL, URLFilter),
    INFO(ROUTER_COL_MAX_URL_FILTER, "MaxURLFilterNum", KZR_DB_TYPE_BYTE, MaxURLFilterNum),
    INFO(ROUTER_COL_PORT_FILTER, "PortFilter", KZR_DB_TYPE_BOOL, PortFilter),
    INFO(ROUTER_COL_MAX_PORT_FILTER, "MaxPortFilterNum", KZR_DB_TYPE_BYTE, MaxPortFilterNum),
    INFO(ROUTER_COL_PORT_FWDING, "PortFwdingStatus", KZR_DB_TYPE_BOOL, port_fwding.status),
    INFO(ROUTER_COL_MAX_PORT_FWDING, "MaxPortFwdingNum", KZR_DB_TYPE_BYTE, port_fwding.max_num),
    INFO(ROUTER_COL_UPNP, "UPNP", KZR_DB_TYPE_BOOL, UPNP),
    INFO(ROUTER_COL_VPN, "VPN", KZR_DB_TYPE_BOOL, vpn.status),
    INFO(ROUTER_COL_DISABLE_WAN_ACCESS, "DisableWanAccess", KZR_DB_TYPE_BYTE, DisableWanAccess),
    INFO(ROUTER_COL_UPNP_UUID, "UpnpUuid", KZR_DB_TYPE_STRING, UpnpUuid),
};
#undef INFO

#define CFG(id, name, type, member) KZR_SETTING(id, name, type, kzr_router_config, member)
// Ids are shared with the info table but names and types follow this one: ROUTER_COL_GATEWAY is
// "DHCPGateway" there and "GateWay" here. Many switches that are BOOL there are a BYTE here, since
// an offer has more than two values.
const kzr_settings_column kConfigColumns[] = {
    CFG(ROUTER_COL_DHCP_STATUS, "DHCPDefaultStatus", KZR_DB_TYPE_BOOL, DHCPDefaultStatus),
    CFG(ROUTER_COL_DHCP_LEASE_TIME, "DHCPLeaseTime", KZR_DB_TYPE_INT32, DHCPLeaseTime),
    CFG(ROUTER_COL_GATEWAY, "GateWay", KZR_DB_TYPE_STRING, GateWay),
    CFG(ROUTER_COL_DHCP_START_IP, "DHCPStartIP", KZR_DB_TYPE_STRING, DHCPStartIP),
    CFG(ROUTER_COL_DHCP_END_IP, "DHCPEndIP", KZR_DB_TYPE_STRING, DHCPEndIP),
    CFG(ROUTER_COL_DHCP_OPTION15, "DHCPOption15", KZR_DB_TYPE_STRING, DHCPOption15),
    CFG(ROUTER_COL_DHCP_OPTION125, "DHCPOption125", KZR_DB_TYPE_STRING, DHCPOption125),
    CFG(ROUTER_COL_HOST_NAME, "HostName", KZR_DB_TYPE_STRING, HostName),
    CFG(ROUTER_COL_FIREWALL, "FirewallConfig", KZR_DB_TYPE_BYTE, FirewallConfig),
    CFG(ROUTER_COL_DMZ, "DMZConfig", KZR_DB_TYPE_BYTE, DMZConfig),
    CFG(ROUTER_COL_DMZ_IP, "DMZIP", KZR_DB_TYPE_STRING, DMZIP),
    CFG(ROUTER_COL_IP_FILTER, "IPFilter", KZR_DB_TYPE_BYTE, IPFilter),
    CFG(ROUTER_COL_MAX_IP_FILTER, "MaxIPFilterNum", KZR_DB_TYPE_BYTE, MaxIPFilterNum),
    CFG(ROUTER_COL_URL_FILTER, "URLFilter", KZR_DB_TYPE_BYTE, URLFilter),
    CFG(ROUTER_COL_MAX_URL_FILTER, "MaxURLFilterNum", KZR_DB_TYPE_BYTE, MaxURLFilterNum),
    CFG(ROUTER_COL_PORT_FILTER, "PortFilter", KZR_DB_TYPE_BYTE, PortFilter),
    CFG(ROUTER_COL_MAX_PORT_FILTER, "MaxPortFilterNum", KZR_DB_TYPE_BYTE, MaxPortFilterNum),
    CFG(ROUTER_COL_PORT_FWDING, "PortFwding", KZR_DB_TYPE_BYTE, PortFwding),
    CFG(ROUTER_COL_MAX_PORT_FWDING, "MaxPortFwdingNum", KZR_DB_TYPE_BYTE, MaxPortFwdingNum),
    CFG(ROUTER_COL_UPNP, "UPNP", KZR_DB_TYPE_BYTE, UPNP),
    CFG(ROUTER_COL_VPN, "VPN", KZR_DB_TYPE_BYTE, VPN),
    CFG(ROUTER_COL_DNS_MODE, "DnsMode", KZR_DB_TYPE_BYTE, DnsMode),
    CFG(ROUTER_COL_URLFILTER_STATE, "UrlfilterState", KZR_DB_TYPE_BYTE, urlfilter_state),
    CFG(ROUTER_COL_FW_DROP_TCP, "FWDropTCPPort", KZR_DB_TYPE_STRING, FWDropTCPPort),
    CFG(ROUTER_COL_DISABLE_DHCP_OPTION120, "DisableDHCPOption120", KZR_DB_TYPE_BOOL,
        DisableDHCPOption120),
    CFG(ROUTER_COL_DISABLE_WAN_ACCESS, "DisableWanAccess", KZR_DB_TYPE_BYTE, DisableWanAccess),
    CFG(ROUTER_COL_UPNP_FRIENDLY_NAME, "UpnpFriendlyName", KZR_DB_TYPE_STRING, UpnpFriendlyName),
    CFG(ROUTER_COL_UPNP_MANUFACTURER_NAME, "UpnpManufacturerName", KZR_DB_TYPE_STRING,
        UpnpManufacturerName),
    CFG(ROUTER_COL_UPNP_MANUFACTURER_URL, "UpnpManufacturerUrl", KZR_DB_TYPE_STRING,
        UpnpManufacturerUrl),
    CFG(ROUTER_COL_UPNP_MODEL_NAME, "UpnpModelName", KZR_DB_TYPE_STRING, UpnpModelName),
    CFG(ROUTER_COL_UPNP_MODEL_DESCRIPTION, "UpnpModelDescription", KZR_DB_TYPE_STRING,
        UpnpModelDescription),
    CFG(ROUTER_COL_UPNP_MODEL_URL, "UpnpModelUrl", KZR_DB_TYPE_STRING, UpnpModelUrl),
    CFG(ROUTER_COL_UPNP_MODEL_NUMBER, "UpnpModelNumber", KZR_DB_TYPE_STRING, UpnpModelNumber),
    CFG(ROUTER_COL_FW_DROP_UDP, "FWDropUDPPort", KZR_DB_TYPE_STRING, FWDropUDPPort),
};
#undef CFG

// The first start: router_info's switches from the offers.
void first_start(kzr_router_info* info, const kzr_router_config* cfg) {
  {
    // The lock covers the member writes only; it is released before the save below.
    std::lock_guard<kzr_router_lock> guard(info->mutex);
    // Only an offer of 2 starts a switch on: 0, 1 or 3 leaves it off. DisableWanAccess is no such
    // offer and is copied as it stands.
    info->ip_filter.status = cfg->IPFilter == 2;
    info->FirewallStatus = cfg->FirewallConfig == 2;
    info->URLFilter = cfg->URLFilter == 2;
    info->port_fwding.status = cfg->PortFwding == 2;
    info->UPNP = cfg->UPNP == 2;
    info->DisableWanAccess = cfg->DisableWanAccess;
  }
  // A failed save is logged and start goes on with the values in memory.
  if (kzr_settings_save(&kzr_router_info_table, info, -1) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "router: first start values cannot be stored\n");
  // This empty file marks the first start as done: kzr_oem_router_data_init tests for its
  // presence, and while it is there the user's stored switches are not overwritten by the offers
  // again.
  if (kzr_system_replace_file(kStatusCover, "", 0) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "kzr_db_query_db_init_struct create "
                "/kzr-resource/resource/router/status_cover file failed\n");
}

// The UPnP device UUID, made once from the kernel's source.
void make_uuid(kzr_router_info* info) {
  char text[128] = {};
  // Without the source UpnpUuid stays as loaded and nothing is saved.
  if (kzr_system_read(kUuidSource, text, sizeof text) != 0) return;
  // Cutting at 36 characters drops the line feed after a full UUID; the loop below strips one that
  // ends a shorter text.
  std::string uuid(text, strnlen(text, kUuidLen));
  while (!uuid.empty() && (uuid.back() == '\n' || uuid.back() == '\r')) uuid.pop_back();
  if (uuid.empty()) return;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "%s: gen upnp uuid %s\n", __func__, uuid.c_str());
  {
    std::lock_guard<kzr_router_lock> guard(info->mutex);
    // A text that does not fit leaves the member empty and returns before the save, so no cut-off
    // UUID is stored.
    if (kzr_str_copy(info->UpnpUuid, sizeof info->UpnpUuid, uuid) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s: upnp uuid too long, not kept\n", __func__);
      info->UpnpUuid[0] = '\0';
      return;
    }
  }
  if (kzr_settings_save(&kzr_router_info_table, info, -1) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "router: UPnP uuid cannot be stored\n");
}

// Writes a number into a record's member of 1 or 4 bytes.
void put_number(char* at, uint32_t size, int64_t n) {
  // One byte keeps the low 8 bits, so 256 would become 0; a size other than 1 or 4 writes nothing.
  if (size == 1) {
    *reinterpret_cast<uint8_t*>(at) = static_cast<uint8_t>(n);
  } else if (size == 4) {
    const int32_t v = static_cast<int32_t>(n);
    memcpy(at, &v, sizeof v);
  }
}

// Widens a member so that it can be held to its declaration's range. One byte reads as unsigned,
// 0xFF giving 255. Four bytes of 0xFFFFFFFF give -1, or 4294967295 when the column is a UINT32.
// Another size reads as 0.
int64_t get_number(const char* at, const kzr_settings_column& c) {
  if (c.size == 1) return *reinterpret_cast<const uint8_t*>(at);
  int32_t v = 0;
  if (c.size == 4) memcpy(&v, at, sizeof v);
  return c.type == KZR_DB_TYPE_UINT32 ? static_cast<uint32_t>(v) : v;
}

// Loads the record column by column, each declared value held to its declaration: one that cannot
// be read or is refused is logged once and not used; a number takes the declared fallback, a text
// is emptied where empty means none. 0, or -1 when a column without a declaration is unreadable.
[[nodiscard]] int load_held(const kzr_settings_table* t, std::span<const kzr_valid> decls,
                            void* record) {
  char* base = static_cast<char*>(record);
  int rc = 0;
  for (const kzr_settings_column& c : t->columns) {
    const kzr_valid* d = kzr_valid_find(decls, c.name);
    char* at = base + c.offset;
    // The value lands in the record before it is checked, so the checks below read it from there.
    const bool read = kzr_settings_load(t, record, c.id) == 0;
    if (!d) {
      // The loop goes on after a failure, so the remaining columns are still loaded and checked.
      if (!read) rc = -1;
      continue;
    }
    // A non-zero max_len marks a text declaration; the others are numbers.
    if (d->max_len) {
      // strnlen stops at the member's size, so a text that fills it without a terminator is not
      // read past its end.
      if (read && kzr_valid_text(*d, std::string_view(at, strnlen(at, c.size)))) continue;
      // The declaration itself is asked whether empty text passes; only then is the whole member
      // zeroed.
      const bool clear = kzr_valid_text(*d, "");
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "router: stored %s.%s refused%s\n", t->table, c.name,
                  clear ? ", none used" : "");
      if (clear) memset(at, 0, c.size);
      continue;
    }
    if (read && kzr_valid_number(*d, get_number(at, c))) continue;
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "router: stored %s.%s refused, %lld used\n", t->table, c.name,
                static_cast<long long>(d->fallback));
    // An unreadable number takes the fallback just as a refused one does, so a declared column
    // never makes the load fail.
    put_number(at, c.size, d->fallback);
  }
  return rc;
}

}  // namespace

const kzr_settings_table kzr_router_info_table = {"router_info", kInfoColumns};
const kzr_settings_table kzr_router_config_table = {"router_config", kConfigColumns};

int kzr_oem_router_data_init() {
  // Comes first: it frees the old lists and resets both records. It takes info->mutex itself, so
  // it stays outside the guard below.
  kzr_oem_router_records_clear();
  kzr_router_info* info = kzr_oem_router_get_router_info_cache();
  kzr_router_config* cfg = kzr_oem_router_get_router_config_cache();
  int cfg_rc = load_held(&kzr_router_config_table, kzr_router_config_valid, cfg);
  int info_rc;
  {
    std::lock_guard<kzr_router_lock> guard(info->mutex);
    info_rc = load_held(&kzr_router_info_table, kzr_router_info_valid, info);
  }
  // Tested only after both loads, so one start logs the refusals of both tables. On failure
  // neither the first-start values nor a UUID are made, and the marker file is not written.
  if (cfg_rc != 0 || info_rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_db_query_db_init_struct failed\n");
    return -1;
  }
  // Needs both records loaded: it reads the offers from cfg and overwrites the switches just
  // loaded into info.
  if (access(kzr_root_path(kStatusCover).c_str(), F_OK) != 0) first_start(info, cfg);
  if (!info->UpnpUuid[0] || info->UpnpUuid[0] == '0') make_uuid(info);
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "kzr_oem_router_data_init hostname:%s\n", info->HostName);
  return 0;
}
