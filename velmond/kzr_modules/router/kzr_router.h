// The router's two settings records (live state and settings with their factory values), the
// value types its operations share, and the record getters.
#pragma once

#include <cstdint>
#include <mutex>

constexpr int KZR_ROUTER_IP_SIZE = 16;
constexpr int KZR_ROUTER_HOST_NAME_SIZE = 33;
constexpr int KZR_ROUTER_DNS_SIZE = 32;
constexpr int KZR_ROUTER_PORTS_SIZE = 64;
constexpr int KZR_ROUTER_UUID_SIZE = 40;
// A port-forwarding capacity of 0 in router_config means this many entries.
constexpr uint8_t KZR_ROUTER_DEFAULT_LIST_MAX = 16;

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

// The process-wide records; never NULL.
kzr_router_info* kzr_oem_router_get_router_info_cache();
kzr_router_config* kzr_oem_router_get_router_config_cache();
// Frees the list arrays and clears every field of both records (the lock keeps its state).
void kzr_oem_router_records_clear();

// True for an offer value that makes the feature available (1 or 2).
inline bool kzr_router_offered(uint8_t offer) { return offer == 1 || offer == 2; }
