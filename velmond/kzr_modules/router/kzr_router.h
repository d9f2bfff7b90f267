// The router's two settings records (live state and settings with their factory values), the
// value types its operations share, and the record getters.
#pragma once

#include <cstdint>
#include <mutex>

#include "kzr_common/kzr_oem_module.h"
#include "kzr_common/kzr_oem_settings.h"
#include "kzr_modules/router/kzr_router_api.h"

constexpr int KZR_ROUTER_IP_SIZE = 16;
constexpr int KZR_ROUTER_HOST_NAME_SIZE = 33;
constexpr int KZR_ROUTER_DNS_SIZE = 32;
constexpr int KZR_ROUTER_PORTS_SIZE = 64;
constexpr int KZR_ROUTER_UUID_SIZE = 40;
// A port-forwarding capacity of 0 in router_config means this many entries.
constexpr uint8_t KZR_ROUTER_DEFAULT_LIST_MAX = 16;

// Acts of module 8, as the web tables number them.
enum kzr_router_act : int32_t {
  ROUTER_ACT_GET_ROUTER_INFO = 0,
  ROUTER_ACT_SET_ROUTER_INFO = 1,
  ROUTER_ACT_GET_DMZ_INFO = 2,
  ROUTER_ACT_SET_DMZ_INFO = 3,
  ROUTER_ACT_GET_FIREWALL_STATUS = 4,
  ROUTER_ACT_SET_FIREWALL_STATUS = 5,
  ROUTER_ACT_GET_IP_FILTER = 6,
  ROUTER_ACT_ADD_IP_FILTER = 7,
  ROUTER_ACT_DELETE_IP_FILTER = 8,
  ROUTER_ACT_EDIT_IP_FILTER = 9,
  ROUTER_ACT_GET_PORT_FWDING = 10,
  ROUTER_ACT_SET_PORT_FWDING = 11,
  ROUTER_ACT_ADD_PORT_FWDING = 12,
  ROUTER_ACT_DELETE_PORT_FWDING = 13,
  ROUTER_ACT_EDIT_PORT_FWDING = 14,
  ROUTER_ACT_GET_UPNP_SWITCH = 15,
  ROUTER_ACT_SET_UPNP_SWITCH = 16,
  ROUTER_ACT_SET_PING = 17,
  ROUTER_ACT_GET_URL_FILTER = 18,
  ROUTER_ACT_SET_URL_FILTER = 19,
  ROUTER_ACT_RESERVED_20 = 20,
  ROUTER_ACT_RESERVED_21 = 21,
  ROUTER_ACT_GET_DNS_INFO = 22,
  ROUTER_ACT_SET_DNS_INFO = 23,
  ROUTER_ACT_GET_WAN_ACCESS = 24,
  ROUTER_ACT_SET_WAN_ACCESS = 25,
  ROUTER_ACT_GET_VPN_PASSTHROUGH = 26,
  ROUTER_ACT_SET_VPN_PASSTHROUGH = 27,
  ROUTER_ACT_COUNT
};

// Web parameters of module 8.
enum kzr_router_param : int32_t {
  ROUTER_PARAM_IP_ADDRESS = 0,
  ROUTER_PARAM_SUBNET_MASK = 1,
  ROUTER_PARAM_HOST_NAME = 2,
  ROUTER_PARAM_DHCP_STATUS = 3,
  ROUTER_PARAM_START_IP = 4,
  ROUTER_PARAM_END_IP = 5,
  ROUTER_PARAM_LEASE_TIME = 6,
  ROUTER_PARAM_IP_FILTER_LIST = 7,
  ROUTER_PARAM_DMZ_STATUS = 8,
  ROUTER_PARAM_DMZ_IP = 9,
  ROUTER_PARAM_FIREWALL_STATUS = 10,
  ROUTER_PARAM_IP_FILTER_STATUS = 11,
  ROUTER_PARAM_WAN_PING_STATUS = 12,
  ROUTER_PARAM_LAN_IP = 13,
  ROUTER_PARAM_LAN_PORT = 14,
  ROUTER_PARAM_WAN_IP = 15,
  ROUTER_PARAM_WAN_PORT = 16,
  ROUTER_PARAM_IP_PROTOCOL = 17,
  ROUTER_PARAM_IP_STATUS = 18,
  ROUTER_PARAM_IP_FILTER_TOTAL = 19,
  ROUTER_PARAM_LIST_ID = 20,
  ROUTER_PARAM_IP_ID = 21,
  ROUTER_PARAM_PORT_FWD_TOTAL = 22,
  ROUTER_PARAM_PORT_FWD_LIST = 23,
  ROUTER_PARAM_PRIVATE_IP = 24,
  ROUTER_PARAM_PRIVATE_PORT = 25,
  ROUTER_PARAM_GLOBAL_PORT = 27,
  ROUTER_PARAM_FWD_PROTOCOL = 29,
  ROUTER_PARAM_PORT_FWD_STATUS = 31,
  ROUTER_PARAM_OLD_PRIVATE_IP = 32,
  ROUTER_PARAM_OLD_PRIVATE_PORT = 33,
  ROUTER_PARAM_OLD_GLOBAL_PORT = 35,
  ROUTER_PARAM_OLD_FWD_PROTOCOL = 37,
  ROUTER_PARAM_NEW_PRIVATE_IP = 38,
  ROUTER_PARAM_NEW_PRIVATE_PORT = 39,
  ROUTER_PARAM_NEW_GLOBAL_PORT = 41,
  ROUTER_PARAM_NEW_FWD_PROTOCOL = 43,
  ROUTER_PARAM_FWD_ENTRY_STATUS = 44,  // a forwarding list item's switch
  ROUTER_PARAM_UPNP_SWITCH = 45,
  ROUTER_PARAM_VPN_STATUS = 46,
  ROUTER_PARAM_VPN_IP = 47,
  ROUTER_PARAM_DNS1 = 48,
  ROUTER_PARAM_DNS2 = 49,
  ROUTER_PARAM_DNS_MODE = 50,
  ROUTER_PARAM_PING_URL = 51,
  ROUTER_PARAM_URL_DENY_LIST = 52,
  ROUTER_PARAM_FILTER_POLICY = 53,
  ROUTER_PARAM_DISABLE_WAN_ACCESS = 54,
  ROUTER_PARAM_URL_ALLOW_LIST = 55,
};

// Module error numbers the acts answer.
constexpr int32_t KZR_ROUTER_ERR_URL_FILTER_GET = 101901;
constexpr int32_t KZR_ROUTER_ERR_URL_FILTER_SET = 102001;
constexpr int32_t KZR_ROUTER_ERR_DNS_SET = 102003;
constexpr int32_t KZR_ROUTER_ERR_PING = 132402;

// Indications the router publishes: the reboot request, without payload.
enum kzr_router_ind : int32_t { KZR_ROUTER_REBOOT_IND = 0, KZR_ROUTER_IND_COUNT };

// IP protocol numbers of the list entries; 253 stands for TCP and UDP together.
constexpr uint8_t KZR_IPTABLES_PROTO_ANY = 0;
constexpr uint8_t KZR_IPTABLES_PROTO_ICMP = 1;
constexpr uint8_t KZR_IPTABLES_PROTO_TCP = 6;
constexpr uint8_t KZR_IPTABLES_PROTO_UDP = 17;
constexpr uint8_t KZR_IPTABLES_PROTO_TCP_UDP = 253;

// One IP-filter entry: LAN (source) and WAN (destination) side; 0 in an address, port or the
// protocol matches anything. Addresses in host byte order.
struct kzr_ip_filter_entry {
  uint32_t src_ip;
  uint16_t src_port;
  uint32_t dst_ip;
  uint16_t dst_port;
  uint8_t protocol;
  uint8_t status;  // 1: active, its rules are in the packet filter while the filter is on
};

struct kzr_port_fwding_entry {
  uint32_t private_ip;  // host byte order
  uint16_t private_port;
  uint16_t global_port;  // 0: no rule
  uint8_t protocol;      // 6, 17 or 253
  uint8_t status;        // 1: active
};

// A list owns its array of max_num entries (heap, calloc); positions below current_num are used.
struct kzr_ip_filter_list {
  uint8_t status;  // the IP filter switch
  uint8_t current_num;
  uint8_t max_num;
  kzr_ip_filter_entry* entries;
};

struct kzr_port_fwding_list {
  uint8_t status;  // the forwarding switch
  uint8_t current_num;
  uint8_t max_num;
  kzr_port_fwding_entry* entries;
};

struct kzr_router_dmz_info {
  uint8_t status;  // 1: on
  char ip[KZR_ROUTER_IP_SIZE];
};

struct kzr_router_vpn_info {
  uint8_t status;  // 1: on
  char ip[KZR_ROUTER_IP_SIZE];
};

// The LAN block: the first six fields of router_info.
struct kzr_router_lan_info {
  uint8_t DHCPStatus;
  char DHCPGateway[KZR_ROUTER_IP_SIZE];
  char DHCPNetMask[KZR_ROUTER_IP_SIZE];
  char DHCPStartIP[KZR_ROUTER_IP_SIZE];
  char DHCPEndIP[KZR_ROUTER_IP_SIZE];
  uint32_t DHCPLeaseTime;  // hours
};

struct kzr_router_dns_info {
  uint8_t dns_mode;  // 1: manual servers; anything else automatic
  char primary_dns[KZR_ROUTER_DNS_SIZE];
  char altemate_dns[KZR_ROUTER_DNS_SIZE];
};

constexpr int KZR_ROUTER_URL_MAX = 16;
constexpr int KZR_ROUTER_URL_SIZE = 32;

struct kzr_router_urlfilter_info {
  uint8_t urlfilter_state;  // 0 off, 1 allow list, 2 deny list
  uint8_t url_num;
  char filter_url[KZR_ROUTER_URL_MAX][KZR_ROUTER_URL_SIZE];
};

// The router lock. Clearing or copying a record leaves the lock as it is.
struct kzr_router_lock {
  kzr_router_lock() = default;
  kzr_router_lock(const kzr_router_lock&) {}
  kzr_router_lock& operator=(const kzr_router_lock&) { return *this; }
  void lock() { m.lock(); }
  void unlock() { m.unlock(); }
  std::mutex m;
};

// Live state. Every write is made under `mutex`; reads take no lock.
struct kzr_router_info {
  uint8_t DHCPStatus;
  char DHCPGateway[KZR_ROUTER_IP_SIZE];
  char DHCPNetMask[KZR_ROUTER_IP_SIZE];
  char DHCPStartIP[KZR_ROUTER_IP_SIZE];
  char DHCPEndIP[KZR_ROUTER_IP_SIZE];
  uint32_t DHCPLeaseTime;  // hours
  char HostName[KZR_ROUTER_HOST_NAME_SIZE];
  uint8_t FirewallStatus;
  uint8_t wan_ping_status;  // not stored
  kzr_router_dmz_info dmz;  // DMZStatus, DMZIP
  kzr_port_fwding_list port_fwding;
  kzr_ip_filter_list ip_filter;
  uint8_t URLFilter;
  uint8_t MaxURLFilterNum;
  uint8_t PortFilter;
  uint8_t MaxPortFilterNum;
  kzr_router_vpn_info vpn;  // the address is not stored
  uint8_t UPNP;
  uint8_t DisableWanAccess;
  char UpnpUuid[KZR_ROUTER_UUID_SIZE];
  kzr_router_lock mutex;
};

// Settings and factory values. Offer columns: 0 not offered, 1 offered and off, 2 on at the first
// start.
struct kzr_router_config {
  uint8_t DHCPDefaultStatus;
  uint32_t DHCPLeaseTime;
  char GateWay[KZR_ROUTER_IP_SIZE];
  char DHCPStartIP[KZR_ROUTER_IP_SIZE];
  char DHCPEndIP[KZR_ROUTER_IP_SIZE];
  char DHCPOption15[KZR_ROUTER_HOST_NAME_SIZE];
  char DHCPOption125[KZR_ROUTER_HOST_NAME_SIZE];
  char HostName[KZR_ROUTER_HOST_NAME_SIZE];
  uint8_t FirewallConfig;
  uint8_t DMZConfig;
  char DMZIP[KZR_ROUTER_IP_SIZE];
  uint8_t IPFilter;
  uint8_t MaxIPFilterNum;
  uint8_t URLFilter;
  uint8_t MaxURLFilterNum;
  uint8_t PortFilter;
  uint8_t MaxPortFilterNum;
  uint8_t PortFwding;
  uint8_t MaxPortFwdingNum;  // 0: KZR_ROUTER_DEFAULT_LIST_MAX
  uint8_t UPNP;
  uint8_t VPN;
  uint8_t DnsMode;  // 1: manual servers
  char primary_dns[KZR_ROUTER_DNS_SIZE];
  char altemate_dns[KZR_ROUTER_DNS_SIZE];
  uint8_t urlfilter_state;  // column UrlfilterState
  uint8_t url_num;          // not stored
  char FWDropTCPPort[KZR_ROUTER_PORTS_SIZE];
  uint8_t DisableDHCPOption120;
  uint8_t DisableWanAccess;
  char UpnpFriendlyName[32];
  char UpnpManufacturerName[64];
  char UpnpManufacturerUrl[64];
  char UpnpModelName[32];
  char UpnpModelDescription[64];
  char UpnpModelUrl[32];
  char UpnpModelNumber[32];
  char FWDropUDPPort[KZR_ROUTER_PORTS_SIZE];
};

// Column ids of the two settings tables.
enum kzr_router_col : int32_t {
  ROUTER_COL_DHCP_STATUS = 0,
  ROUTER_COL_DHCP_LEASE_TIME = 1,
  ROUTER_COL_GATEWAY = 2,
  ROUTER_COL_NETMASK = 3,
  ROUTER_COL_DHCP_START_IP = 4,
  ROUTER_COL_DHCP_END_IP = 5,
  ROUTER_COL_DHCP_OPTION15 = 6,
  ROUTER_COL_DHCP_OPTION125 = 7,
  ROUTER_COL_HOST_NAME = 8,
  ROUTER_COL_FIREWALL = 9,
  ROUTER_COL_DMZ = 10,
  ROUTER_COL_DMZ_IP = 11,
  ROUTER_COL_IP_FILTER = 12,
  ROUTER_COL_MAX_IP_FILTER = 13,
  ROUTER_COL_URL_FILTER = 14,
  ROUTER_COL_MAX_URL_FILTER = 15,
  ROUTER_COL_PORT_FILTER = 16,
  ROUTER_COL_MAX_PORT_FILTER = 17,
  ROUTER_COL_PORT_FWDING = 18,
  ROUTER_COL_MAX_PORT_FWDING = 19,
  ROUTER_COL_UPNP = 20,
  ROUTER_COL_VPN = 21,
  ROUTER_COL_DNS_MODE = 22,
  ROUTER_COL_URLFILTER_STATE = 23,
  ROUTER_COL_FW_DROP_TCP = 24,
  ROUTER_COL_DISABLE_DHCP_OPTION120 = 25,
  ROUTER_COL_DISABLE_WAN_ACCESS = 26,
  ROUTER_COL_UPNP_FRIENDLY_NAME = 27,
  ROUTER_COL_UPNP_MANUFACTURER_NAME = 28,
  ROUTER_COL_UPNP_MANUFACTURER_URL = 29,
  ROUTER_COL_UPNP_MODEL_NAME = 30,
  ROUTER_COL_UPNP_MODEL_DESCRIPTION = 31,
  ROUTER_COL_UPNP_MODEL_URL = 32,
  ROUTER_COL_UPNP_MODEL_NUMBER = 33,
  ROUTER_COL_UPNP_UUID = 34,
  ROUTER_COL_FW_DROP_UDP = 35,
};

extern const kzr_settings_table kzr_router_info_table;
extern const kzr_settings_table kzr_router_config_table;

// The process-wide records; never NULL.
kzr_router_info* kzr_oem_router_get_router_info_cache();
kzr_router_config* kzr_oem_router_get_router_config_cache();
// Frees the list arrays and clears every field of both records (the lock keeps its state).
void kzr_oem_router_records_clear();

// True for an offer value that makes the feature available (1 or 2).
[[nodiscard]] inline bool kzr_router_offered(uint8_t offer) { return offer == 1 || offer == 2; }

// Clears and loads both records; at the first start (no "/kzr-resource/resource/router/
// status_cover") router_info takes its switches from the offers; an empty UPnP UUID, or one
// beginning with "0", is made anew. 0, or -1 when a table cannot be loaded.
[[nodiscard]] int kzr_oem_router_data_init();

// The module: start-up, record, firewall re-application and the reboot request.
// Removes and adds again every rule the router keeps (dropped ports, IP filter, DMZ, port
// forwarding, WAN access). 0, or -1 when a record is missing.
[[nodiscard]] int kzr_oem_router_reconfig_firewall();
void kzr_oem_router_reboot_ind();
// A put-back on a path that already failed (rc: the put-back's result): one that fails too is
// logged, and the caller's error stands.
void kzr_router_put_back(int rc, const char* what);

// Act handlers (the request's step; 0 done, non-zero failed).
[[nodiscard]] int kzr_oem_router_get_router_info(cmd_data* req, kzr_router_info* ctx);
[[nodiscard]] int kzr_oem_router_set_router_info(cmd_data* req, kzr_router_info* ctx);
[[nodiscard]] int kzr_oem_router_get_dmz_info(cmd_data* req, kzr_router_info* ctx);
[[nodiscard]] int kzr_oem_router_set_dmz_info(cmd_data* req, kzr_router_info* ctx);
[[nodiscard]] int kzr_oem_router_get_firewall_status(cmd_data* req, kzr_router_info* ctx);
[[nodiscard]] int kzr_oem_router_set_firewall_status(cmd_data* req, kzr_router_info* ctx);
[[nodiscard]] int kzr_oem_router_get_ip_filter(cmd_data* req, kzr_router_info* ctx);
[[nodiscard]] int kzr_oem_router_add_ip_filter(cmd_data* req, kzr_router_info* ctx);
[[nodiscard]] int kzr_oem_router_delete_ip_filter(cmd_data* req, kzr_router_info* ctx);
[[nodiscard]] int kzr_oem_router_edit_ip_filter(cmd_data* req, kzr_router_info* ctx);
[[nodiscard]] int kzr_oem_router_get_port_fwding(cmd_data* req, kzr_router_info* ctx);
[[nodiscard]] int kzr_oem_router_set_port_fwding(cmd_data* req, kzr_router_info* ctx);
[[nodiscard]] int kzr_oem_router_add_portfwding(cmd_data* req, kzr_router_info* ctx);
[[nodiscard]] int kzr_oem_router_delete_portfwding(cmd_data* req, kzr_router_info* ctx);
[[nodiscard]] int kzr_oem_router_edit_portfwding(cmd_data* req, kzr_router_info* ctx);
[[nodiscard]] int kzr_oem_router_get_upnp_switch(cmd_data* req, kzr_router_info* ctx);
[[nodiscard]] int kzr_oem_router_set_upnp_switch(cmd_data* req, kzr_router_info* ctx);
[[nodiscard]] int kzr_oem_router_set_ping(cmd_data* req, kzr_router_info* ctx);
[[nodiscard]] int kzr_oem_router_get_url_filter(cmd_data* req, kzr_router_info* ctx);
[[nodiscard]] int kzr_oem_router_set_url_filter(cmd_data* req, kzr_router_info* ctx);
[[nodiscard]] int kzr_oem_router_get_dns_info(cmd_data* req, kzr_router_info* ctx);
[[nodiscard]] int kzr_oem_router_set_dns_info(cmd_data* req, kzr_router_info* ctx);
[[nodiscard]] int kzr_oem_router_get_wan_access(cmd_data* req, kzr_router_info* ctx);
[[nodiscard]] int kzr_oem_router_set_wan_access(cmd_data* req, kzr_router_info* ctx);
[[nodiscard]] int kzr_oem_router_get_vpn_passthrough(cmd_data* req, kzr_router_info* ctx);
[[nodiscard]] int kzr_oem_router_set_vpn_passthrough(cmd_data* req, kzr_router_info* ctx);
