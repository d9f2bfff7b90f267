// The mobile-AP messenger service (QCMAP): mobile AP mode, the WWAN call of each IP family and its
// status indications, LAN and WLAN configuration, firewall, NAT, DMZ, the connected devices,
// DLNA, UPnP, roaming and auto-connect.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qmi_idl.h"

// Gives the message numbers, status values and C structs for controlling the mobile access point
// and its WWAN calls, plus the accessor for the service object. A client enables the access point
// first and takes a session handle from the answer, which many later requests must carry. Bringing
// a call up or down is a request whose progress is then reported by indications, and other status
// indications have registration requests of their own. Several small structs serve many messages,
// so the message number decides what their value means. The assertions fix the struct sizes, on
// which both ends must agree.
qmi_idl_service_object_type qcmap_msgr_get_service_object_internal_v01(int32_t idl_maj_version,
                                                                       int32_t idl_min_version,
                                                                       int32_t library_version);

constexpr uint32_t QMI_QCMAP_MSGR_SERVICE_ID = 0x1E;

constexpr uint16_t QMI_QCMAP_MSGR_MOBILE_AP_ENABLE_REQ_V01 = 0x20;
constexpr uint16_t QMI_QCMAP_MSGR_MOBILE_AP_DISABLE_REQ_V01 = 0x21;
constexpr uint16_t QMI_QCMAP_MSGR_BRING_UP_WWAN_REQ_V01 = 0x22;
// Same number as the request that starts the call; tearing down does likewise with 0x23. Inside an
// indication handler the number is still unambiguous, since the general status indication has its
// own, 0x25.
constexpr uint16_t QMI_QCMAP_MSGR_BRING_UP_WWAN_IND_V01 = 0x22;
constexpr uint16_t QMI_QCMAP_MSGR_TEAR_DOWN_WWAN_REQ_V01 = 0x23;
constexpr uint16_t QMI_QCMAP_MSGR_TEAR_DOWN_WWAN_IND_V01 = 0x23;
constexpr uint16_t QMI_QCMAP_MSGR_WWAN_STATUS_IND_REG_REQ_V01 = 0x24;
constexpr uint16_t QMI_QCMAP_MSGR_WWAN_STATUS_IND_V01 = 0x25;
constexpr uint16_t QMI_QCMAP_MSGR_ENABLE_WLAN_REQ_V01 = 0x26;
constexpr uint16_t QMI_QCMAP_MSGR_DISABLE_WLAN_REQ_V01 = 0x27;
constexpr uint16_t QMI_QCMAP_MSGR_MOBILE_AP_STATUS_IND_REG_REQ_V01 = 0x28;
constexpr uint16_t QMI_QCMAP_MSGR_MOBILE_AP_STATUS_IND_V01 = 0x29;
constexpr uint16_t QMI_QCMAP_MSGR_ADD_STATIC_NAT_ENTRY_REQ_V01 = 0x2A;
constexpr uint16_t QMI_QCMAP_MSGR_DELETE_STATIC_NAT_ENTRY_REQ_V01 = 0x2B;
constexpr uint16_t QMI_QCMAP_MSGR_GET_STATIC_NAT_ENTRIES_REQ_V01 = 0x2C;
constexpr uint16_t QMI_QCMAP_MSGR_SET_DMZ_REQ_V01 = 0x2D;
constexpr uint16_t QMI_QCMAP_MSGR_DELETE_DMZ_REQ_V01 = 0x2E;
constexpr uint16_t QMI_QCMAP_MSGR_GET_WWAN_STATS_REQ_V01 = 0x30;
constexpr uint16_t QMI_QCMAP_MSGR_RESET_WWAN_STATS_REQ_V01 = 0x31;
constexpr uint16_t QMI_QCMAP_MSGR_SET_NAT_TYPE_REQ_V01 = 0x38;
constexpr uint16_t QMI_QCMAP_MSGR_GET_NAT_TYPE_REQ_V01 = 0x39;
constexpr uint16_t QMI_QCMAP_MSGR_SET_AUTO_CONNECT_REQ_V01 = 0x3A;
constexpr uint16_t QMI_QCMAP_MSGR_GET_AUTO_CONNECT_REQ_V01 = 0x3B;
constexpr uint16_t QMI_QCMAP_MSGR_GET_WWAN_CONFIG_REQ_V01 = 0x40;
constexpr uint16_t QMI_QCMAP_MSGR_MOBILE_AP_STATUS_REQ_V01 = 0x41;
constexpr uint16_t QMI_QCMAP_MSGR_WWAN_STATUS_REQ_V01 = 0x42;
constexpr uint16_t QMI_QCMAP_MSGR_SET_LAN_CONFIG_REQ_V01 = 0x45;
constexpr uint16_t QMI_QCMAP_MSGR_GET_WLAN_STATUS_REQ_V01 = 0x46;
constexpr uint16_t QMI_QCMAP_MSGR_ACTIVATE_WLAN_REQ_V01 = 0x47;
constexpr uint16_t QMI_QCMAP_MSGR_GET_LAN_CONFIG_REQ_V01 = 0x48;
constexpr uint16_t QMI_QCMAP_MSGR_ENABLE_IPV6_REQ_V01 = 0x4B;
constexpr uint16_t QMI_QCMAP_MSGR_DISABLE_IPV6_REQ_V01 = 0x4C;
constexpr uint16_t QMI_QCMAP_MSGR_SET_ROAMING_REQ_V01 = 0x4D;
constexpr uint16_t QMI_QCMAP_MSGR_GET_ROAMING_REQ_V01 = 0x4E;
constexpr uint16_t QMI_QCMAP_MSGR_ENABLE_UPNP_REQ_V01 = 0x52;
constexpr uint16_t QMI_QCMAP_MSGR_DISABLE_UPNP_REQ_V01 = 0x53;
constexpr uint16_t QMI_QCMAP_MSGR_ENABLE_DLNA_REQ_V01 = 0x54;
constexpr uint16_t QMI_QCMAP_MSGR_DISABLE_DLNA_REQ_V01 = 0x55;
constexpr uint16_t QMI_QCMAP_MSGR_SET_FIREWALL_CONFIG_REQ_V01 = 0x56;
constexpr uint16_t QMI_QCMAP_MSGR_GET_UPNP_STATUS_REQ_V01 = 0x5A;
constexpr uint16_t QMI_QCMAP_MSGR_GET_DLNA_STATUS_REQ_V01 = 0x5B;
constexpr uint16_t QMI_QCMAP_MSGR_STATION_MODE_STATUS_IND_REG_REQ_V01 = 0x5D;
constexpr uint16_t QMI_QCMAP_MSGR_STATION_MODE_STATUS_IND_V01 = 0x5E;
constexpr uint16_t QMI_QCMAP_MSGR_GET_STATION_MODE_STATUS_REQ_V01 = 0x5F;
constexpr uint16_t QMI_QCMAP_MSGR_SET_DLNA_MEDIA_DIR_REQ_V01 = 0x62;
constexpr uint16_t QMI_QCMAP_MSGR_GET_DLNA_MEDIA_DIR_REQ_V01 = 0x63;
constexpr uint16_t QMI_QCMAP_MSGR_SET_WLAN_CONFIG_REQ_V01 = 0x64;
constexpr uint16_t QMI_QCMAP_MSGR_ACTIVATE_LAN_REQ_V01 = 0x65;
constexpr uint16_t QMI_QCMAP_MSGR_GET_WLAN_CONFIG_REQ_V01 = 0x66;
constexpr uint16_t QMI_QCMAP_MSGR_ENABLE_IPV4_REQ_V01 = 0x67;
constexpr uint16_t QMI_QCMAP_MSGR_DISABLE_IPV4_REQ_V01 = 0x68;
constexpr uint16_t QMI_QCMAP_MSGR_GET_DATA_RATE_REQ_V01 = 0x6A;
constexpr uint16_t QMI_QCMAP_MSGR_GET_DLNA_NOTIFY_INTERVAL_REQ_V01 = 0x6D;
constexpr uint16_t QMI_QCMAP_MSGR_SET_DLNA_NOTIFY_INTERVAL_REQ_V01 = 0x6E;
constexpr uint16_t QMI_QCMAP_MSGR_ACTIVATE_HOSTAPD_CONFIG_REQ_V01 = 0x73;
constexpr uint16_t QMI_QCMAP_MSGR_GET_CONNECTED_DEVICES_INFO_REQ_V01 = 0x7F;
constexpr uint16_t QMI_QCMAP_MSGR_SET_GATEWAY_URL_REQ_V01 = 0x8A;

// The array limits are part of the message layout: 40 devices of 152 bytes make up 6080 of the
// 6096 bytes in the connected-devices answer. Changing a limit trips the size check of the struct
// that uses it.
constexpr uint32_t QCMAP_MSGR_MAX_CONNECTED_DEVICES_V01 = 40;
constexpr uint32_t QCMAP_MSGR_MAX_SNAT_ENTRIES_V01 = 50;
constexpr uint32_t QCMAP_MSGR_IPV6_ADDR_LEN_V01 = 16;
constexpr uint32_t QCMAP_MSGR_MAX_GATEWAY_URL_V01 = 300;
constexpr uint32_t QCMAP_MSGR_MAX_DLNA_DIR_LEN_V01 = 1000;
constexpr uint32_t QCMAP_MSGR_DEVICE_NAME_MAX_V01 = 32;

// Call types.
constexpr uint32_t QCMAP_MSGR_WWAN_CALL_TYPE_V4_V01 = 1;
// No value stands for both families, so a client that wants IPv4 and IPv6 makes a request for
// each.
constexpr uint32_t QCMAP_MSGR_WWAN_CALL_TYPE_V6_V01 = 2;

// WWAN status values.
constexpr uint32_t QCMAP_MSGR_WWAN_STATUS_CONNECTING_V01 = 1;
constexpr uint32_t QCMAP_MSGR_WWAN_STATUS_CONNECTING_FAIL_V01 = 2;
constexpr uint32_t QCMAP_MSGR_WWAN_STATUS_CONNECTED_V01 = 3;
constexpr uint32_t QCMAP_MSGR_WWAN_STATUS_DISCONNECTING_V01 = 4;
constexpr uint32_t QCMAP_MSGR_WWAN_STATUS_DISCONNECTING_FAIL_V01 = 5;
constexpr uint32_t QCMAP_MSGR_WWAN_STATUS_DISCONNECTED_V01 = 6;
// The IPv6 states repeat the IPv4 ones six higher: connected is 3 for IPv4 and 3 + 6 = 9 for IPv6.
// A status therefore also tells its family, and a check for "connected" must look for both values.
constexpr uint32_t QCMAP_MSGR_WWAN_STATUS_IPV6_CONNECTING_V01 = 7;
constexpr uint32_t QCMAP_MSGR_WWAN_STATUS_IPV6_CONNECTING_FAIL_V01 = 8;
constexpr uint32_t QCMAP_MSGR_WWAN_STATUS_IPV6_CONNECTED_V01 = 9;
constexpr uint32_t QCMAP_MSGR_WWAN_STATUS_IPV6_DISCONNECTING_V01 = 10;
constexpr uint32_t QCMAP_MSGR_WWAN_STATUS_IPV6_DISCONNECTING_FAIL_V01 = 11;
constexpr uint32_t QCMAP_MSGR_WWAN_STATUS_IPV6_DISCONNECTED_V01 = 12;

// Mobile-AP and station-mode status values.
constexpr uint32_t QCMAP_MSGR_MOBILE_AP_STATUS_CONNECTED_V01 = 1;
// Disconnected is 2, not 0, so compare with the constants instead of testing for non-zero. The
// numbers also differ from the WWAN states, where 2 is a failed connection attempt.
constexpr uint32_t QCMAP_MSGR_MOBILE_AP_STATUS_DISCONNECTED_V01 = 2;

// Address-type mask of the network-configuration read.
constexpr uint64_t QCMAP_MSGR_MASK_V4_ADDR_V01 = 0x01;
// Bits to be ORed into addr_type_op: 0x01 | 0x04 = 0x05 asks for the IPv4 address with its DNS
// servers, and 0x0F asks for everything.
constexpr uint64_t QCMAP_MSGR_MASK_V6_ADDR_V01 = 0x02;
constexpr uint64_t QCMAP_MSGR_MASK_V4_DNS_ADDR_V01 = 0x04;
constexpr uint64_t QCMAP_MSGR_MASK_V6_DNS_ADDR_V01 = 0x08;

// Errors of this service beyond the common ones.
constexpr uint32_t QMI_ERR_INVALID_HANDLE_V01 = 9;

// IPv4 addresses travel as u32 values whose most significant byte is the address's first number.

// Requests that name only the mobile-AP session.
struct qcmap_msgr_mobile_ap_handle_req_msg_v01 {
  uint32_t mobile_ap_handle;
};
static_assert(sizeof(qcmap_msgr_mobile_ap_handle_req_msg_v01) == 4);

// Indication registrations (0x24, 0x28, 0x5D).
struct qcmap_msgr_ind_register_req_msg_v01 {
  // Carries no session handle, so unlike most control requests it can be filled in before the
  // access point is enabled.
  uint8_t register_indication;
};
static_assert(sizeof(qcmap_msgr_ind_register_req_msg_v01) == 1);

// Answers of one optional u32 (status reads, NAT type, WLAN mode, ...).
struct qcmap_msgr_u32_resp_msg_v01 {
  qmi_response_type_v01 resp;
  // When this byte is 0 the value is absent, which is not the same as a value of 0.
  uint8_t value_valid;
  uint32_t value;
};
static_assert(sizeof(qcmap_msgr_u32_resp_msg_v01) == 16);

// Answers of one optional flag byte (roaming, auto-connect).
struct qcmap_msgr_flag_resp_msg_v01 {
  qmi_response_type_v01 resp;
  uint8_t flag_valid;
  uint8_t flag;
};
static_assert(sizeof(qcmap_msgr_flag_resp_msg_v01) == 12);

// Requests of the handle and one u32 (statistics family, NAT type, DMZ address).
struct qcmap_msgr_handle_u32_req_msg_v01 {
  uint32_t mobile_ap_handle;
  // The struct does not say what this holds: it is a number for one message and an IPv4 address
  // for another, so the caller must fill it to suit the message number.
  uint32_t value;
};
static_assert(sizeof(qcmap_msgr_handle_u32_req_msg_v01) == 8);

// Requests of the handle and one flag byte (roaming, auto-connect).
struct qcmap_msgr_handle_flag_req_msg_v01 {
  uint32_t mobile_ap_handle;
  // Three bytes of padding follow, giving 8 in total; zero the struct before filling it so that
  // they hold no leftovers.
  uint8_t flag;
};
static_assert(sizeof(qcmap_msgr_handle_flag_req_msg_v01) == 8);

// Enable (0x20).
struct qcmap_msgr_mobile_ap_enable_resp_msg_v01 {
  qmi_response_type_v01 resp;
  uint8_t mobile_ap_handle_valid;
  // The session handle that the other requests and the indications refer to. Keep it only when
  // resp reports success and the valid byte is set.
  uint32_t mobile_ap_handle;
};
static_assert(sizeof(qcmap_msgr_mobile_ap_enable_resp_msg_v01) == 16);

// Bring up, tear down and read the status of the WWAN call (0x22, 0x23, 0x42).
struct qcmap_msgr_wwan_call_req_msg_v01 {
  uint32_t mobile_ap_handle;
  // The IP family is optional in the layout; set this byte whenever call_type is filled, or the
  // choice does not count.
  uint8_t call_type_valid;
  uint32_t call_type;
};
static_assert(sizeof(qcmap_msgr_wwan_call_req_msg_v01) == 12);
struct qcmap_msgr_wwan_call_resp_msg_v01 {
  qmi_response_type_v01 resp;
  uint8_t conn_status_valid;
  uint32_t conn_status;
};
static_assert(sizeof(qcmap_msgr_wwan_call_resp_msg_v01) == 16);

// The WWAN indications (0x22, 0x23, 0x25).
struct qcmap_msgr_wwan_ind_msg_v01 {
  uint32_t mobile_ap_handle;
  // Signed here, while the status constants are unsigned, so convert one side explicitly when
  // comparing them.
  int32_t wwan_status;
  // One byte covers both fields below: the reason code has meaning only together with its type,
  // and the two are present or absent as a pair.
  uint8_t call_end_reason_valid;
  int32_t call_end_type;
  int32_t wwan_call_end_reason_code;
};
static_assert(sizeof(qcmap_msgr_wwan_ind_msg_v01) == 20);

// The mobile-AP and station-mode status indications (0x29, 0x5E).
struct qcmap_msgr_status_ind_msg_v01 {
  // Two different indications share this layout, and nothing inside tells them apart; the receiver
  // has to go by the message number, 0x29 or 0x5E.
  uint32_t mobile_ap_handle;
  int32_t status;
};
static_assert(sizeof(qcmap_msgr_status_ind_msg_v01) == 8);

// Static NAT (0x2A, 0x2B, 0x2C).
struct qcmap_msgr_snat_entry_config_v01 {
  uint32_t private_ip_addr;
  uint16_t private_port;
  uint16_t global_port;
  uint8_t protocol;
  // Spelled out rather than left to the compiler, so that the 12 bytes of an entry are all named
  // and an initialiser clears them.
  uint8_t reserved[3];
};
static_assert(sizeof(qcmap_msgr_snat_entry_config_v01) == 12);
// Adding and deleting take the same struct: a deletion names the whole entry, not an index into
// the list that was read, so keep the full entry to be able to remove it.
struct qcmap_msgr_snat_entry_req_msg_v01 {
  uint32_t mobile_ap_handle;
  qcmap_msgr_snat_entry_config_v01 snat_entry_config;
};
static_assert(sizeof(qcmap_msgr_snat_entry_req_msg_v01) == 16);
struct qcmap_msgr_get_static_nat_entries_resp_msg_v01 {
  qmi_response_type_v01 resp;
  uint8_t snat_config_valid;
  // Counts entries, not bytes, and may not exceed 50. A full list ends at 16 + 50 * 12 = 616, the
  // size of the struct.
  uint32_t snat_config_len;
  qcmap_msgr_snat_entry_config_v01 snat_config[QCMAP_MSGR_MAX_SNAT_ENTRIES_V01];
};
static_assert(sizeof(qcmap_msgr_get_static_nat_entries_resp_msg_v01) == 616);

// WWAN statistics (0x30).
struct qcmap_msgr_wwan_statistics_type_v01 {
  uint64_t bytes_rx;
  uint64_t bytes_tx;
  // The packet counters are 32 bits wide and the byte counters 64, so packet counts wrap after
  // 4294967295 and code that takes differences must allow for it.
  uint32_t pkts_rx;
  uint32_t pkts_tx;
  uint32_t pkts_dropped_rx;
  uint32_t pkts_dropped_tx;
};
static_assert(sizeof(qcmap_msgr_wwan_statistics_type_v01) == 32);
struct qcmap_msgr_get_wwan_stats_resp_msg_v01 {
  qmi_response_type_v01 resp;
  uint8_t wwan_stats_valid;
  qcmap_msgr_wwan_statistics_type_v01 wwan_stats;
};
static_assert(sizeof(qcmap_msgr_get_wwan_stats_resp_msg_v01) == 48);

// Network configuration (0x40).
struct qcmap_msgr_get_wwan_config_req_msg_v01 {
  uint32_t mobile_ap_handle;
  // Aligned to 8 bytes, which leaves four bytes of padding after the handle and makes the request
  // 16 bytes rather than 12.
  uint64_t addr_type_op;
};
static_assert(sizeof(qcmap_msgr_get_wwan_config_req_msg_v01) == 16);
struct qcmap_msgr_get_wwan_config_resp_msg_v01 {
  qmi_response_type_v01 resp;
  // The address and both DNS servers have their own valid bytes, so one can be missing while the
  // others are present, for instance when there is no secondary server.
  uint8_t v4_addr_valid;
  uint32_t v4_addr;
  uint8_t v4_prim_dns_addr_valid;
  uint32_t v4_prim_dns_addr;
  uint8_t v4_sec_dns_addr_valid;
  uint32_t v4_sec_dns_addr;
  uint8_t v6_addr_valid;
  // IPv6 addresses are byte arrays and need no byte swapping, unlike the IPv4 numbers. They start
  // at offsets 33, 50 and 67, so copy them out with memcpy instead of casting to a type that needs
  // alignment.
  uint8_t v6_addr[QCMAP_MSGR_IPV6_ADDR_LEN_V01];
  uint8_t v6_prim_dns_addr_valid;
  uint8_t v6_prim_dns_addr[QCMAP_MSGR_IPV6_ADDR_LEN_V01];
  uint8_t v6_sec_dns_addr_valid;
  uint8_t v6_sec_dns_addr[QCMAP_MSGR_IPV6_ADDR_LEN_V01];
};
static_assert(sizeof(qcmap_msgr_get_wwan_config_resp_msg_v01) == 84);

// LAN configuration (0x45, 0x48).
struct qcmap_msgr_lan_config_v01 {
  uint32_t gw_ip;
  uint32_t netmask;
  uint8_t enable_dhcp;
  uint32_t dhcp_start_ip;
  uint32_t dhcp_end_ip;
  uint32_t lease_time;
};
static_assert(sizeof(qcmap_msgr_lan_config_v01) == 24);
struct qcmap_msgr_set_lan_config_req_msg_v01 {
  // An unset byte means that the request holds no configuration, however the fields below are
  // filled.
  uint8_t lan_config_valid;
  qcmap_msgr_lan_config_v01 lan_config;
};
static_assert(sizeof(qcmap_msgr_set_lan_config_req_msg_v01) == 28);
struct qcmap_msgr_get_lan_config_resp_msg_v01 {
  qmi_response_type_v01 resp;
  uint8_t lan_config_valid;
  qcmap_msgr_lan_config_v01 lan_config;
};
static_assert(sizeof(qcmap_msgr_get_lan_config_resp_msg_v01) == 36);

// WLAN (0x26, 0x27, 0x64, 0x66, 0x73).
struct qcmap_msgr_wlan_req_msg_v01 {
  uint32_t mobile_ap_handle;
  uint8_t privileged_client_valid;
  uint8_t privileged_client;
};
static_assert(sizeof(qcmap_msgr_wlan_req_msg_v01) == 8);
struct qcmap_msgr_station_mode_config_v01 {
  // The addresses below describe a static connection; with a dynamic one they are not chosen by
  // the client.
  uint32_t conn_type;  // 1 dynamic, 2 static
  uint32_t public_ip;
  uint32_t gw_ip;
  uint32_t netmask;
  uint32_t dns_addr;
  uint8_t ap_sta_bridge_mode;
};
static_assert(sizeof(qcmap_msgr_station_mode_config_v01) == 24);
struct qcmap_msgr_set_wlan_config_req_msg_v01 {
  uint32_t mobile_ap_handle;
  uint8_t wlan_mode_valid;
  int32_t wlan_mode;
  uint8_t guest_ap_access_profile_valid;
  int32_t guest_ap_access_profile;
  uint8_t station_mode_config_valid;
  qcmap_msgr_station_mode_config_v01 station_mode_config;
};
static_assert(sizeof(qcmap_msgr_set_wlan_config_req_msg_v01) == 48);
// Has the same fields as the set request but four bytes later, because resp takes 8 bytes where
// the handle takes 4: wlan_mode is at offset 12 here and at 8 there. Carry a configuration over
// field by field, never as one block.
struct qcmap_msgr_get_wlan_config_resp_msg_v01 {
  qmi_response_type_v01 resp;
  uint8_t wlan_mode_valid;
  int32_t wlan_mode;
  uint8_t guest_ap_access_profile_valid;
  int32_t guest_ap_access_profile;
  uint8_t station_mode_config_valid;
  qcmap_msgr_station_mode_config_v01 station_mode_config;
};
static_assert(sizeof(qcmap_msgr_get_wlan_config_resp_msg_v01) == 52);
struct qcmap_msgr_activate_hostapd_config_req_msg_v01 {
  uint32_t mobile_ap_handle;
  uint8_t ap_type_valid;
  int32_t ap_type;
  uint8_t action_type_valid;
  int32_t action_type;
};
static_assert(sizeof(qcmap_msgr_activate_hostapd_config_req_msg_v01) == 20);

// Firewall (0x56).
struct qcmap_msgr_set_firewall_config_req_msg_v01 {
  uint32_t mobile_ap_handle;
  // Has no valid byte, so every request sets it: a zeroed struct sent only to change pkts_allowed
  // would also say that the firewall is off.
  uint8_t firewall_enabled;
  uint8_t pkts_allowed_valid;
  uint8_t pkts_allowed;
};
static_assert(sizeof(qcmap_msgr_set_firewall_config_req_msg_v01) == 8);

// DLNA media directory and notify interval (0x62, 0x63, 0x6D, 0x6E).
struct qcmap_msgr_set_dlna_media_dir_req_msg_v01 {
  uint32_t media_dir_len;
  // A path of 1000 characters leaves no room for a terminator, so use media_dir_len to find the
  // end and check it against the array size before copying.
  char media_dir[QCMAP_MSGR_MAX_DLNA_DIR_LEN_V01];
};
static_assert(sizeof(qcmap_msgr_set_dlna_media_dir_req_msg_v01) == 1004);
struct qcmap_msgr_get_dlna_media_dir_resp_msg_v01 {
  qmi_response_type_v01 resp;
  uint8_t media_dir_valid;
  uint32_t media_dir_len;
  char media_dir[QCMAP_MSGR_MAX_DLNA_DIR_LEN_V01];
};
static_assert(sizeof(qcmap_msgr_get_dlna_media_dir_resp_msg_v01) == 1016);
struct qcmap_msgr_set_dlna_notify_interval_req_msg_v01 {
  // The DLNA setters, like the LAN one, carry no session handle; only this valid byte guards the
  // value.
  uint8_t notify_interval_valid;
  uint32_t notify_interval;
};
static_assert(sizeof(qcmap_msgr_set_dlna_notify_interval_req_msg_v01) == 8);

// Data rates (0x6A).
struct qcmap_msgr_data_rate_v01 {
  uint64_t tx_rate;
  // The rates are 64-bit, so in the answer the block starts at offset 16, with seven bytes of
  // padding after its valid byte.
  uint64_t rx_rate;
  uint64_t max_tx_rate;
  uint64_t max_rx_rate;
};
static_assert(sizeof(qcmap_msgr_data_rate_v01) == 32);
struct qcmap_msgr_get_data_rate_resp_msg_v01 {
  qmi_response_type_v01 resp;
  uint8_t data_rate_valid;
  qcmap_msgr_data_rate_v01 data_rate;
};
static_assert(sizeof(qcmap_msgr_get_data_rate_resp_msg_v01) == 48);

// Connected devices (0x7F).
struct qcmap_msgr_connected_device_info_v01 {
  // Six bytes, followed by two of padding before device_type at offset 8.
  uint8_t client_mac_addr[6];
  uint32_t device_type;  // 1 primary AP, 2 guest AP, 3 USB, 4 Ethernet
  // Bound reads to these 32 bytes, since a name that fills the array has no terminator.
  char host_name[QCMAP_MSGR_DEVICE_NAME_MAX_V01];
  uint32_t lease_expiry_time;
  uint32_t ipv4_addr;
  uint8_t ll_ipv6_addr[QCMAP_MSGR_IPV6_ADDR_LEN_V01];
  // Counts the addresses in the rows below, at most 5, and not their bytes: with 2 here, the first
  // 32 of the 80 bytes are in use.
  uint32_t ipv6_addr_len;
  uint8_t ipv6_addr[5][QCMAP_MSGR_IPV6_ADDR_LEN_V01];
};
static_assert(sizeof(qcmap_msgr_connected_device_info_v01) == 152);
struct qcmap_msgr_get_connected_devices_info_resp_msg_v01 {
  qmi_response_type_v01 resp;
  uint8_t connected_devices_info_valid;
  // Limit this to 40 before looping over the array; the entries beyond it hold no devices.
  uint32_t connected_devices_info_len;
  qcmap_msgr_connected_device_info_v01 connected_devices_info[QCMAP_MSGR_MAX_CONNECTED_DEVICES_V01];
};
static_assert(sizeof(qcmap_msgr_get_connected_devices_info_resp_msg_v01) == 6096);

// Gateway URL (0x8A).
struct qcmap_msgr_set_gateway_url_req_msg_v01 {
  uint32_t mobile_ap_handle;
  // Gives the length of the URL, at most 300. As with the media directory, a full array has no
  // terminator.
  uint32_t gateway_url_len;
  char gateway_url[QCMAP_MSGR_MAX_GATEWAY_URL_V01];
};
static_assert(sizeof(qcmap_msgr_set_gateway_url_req_msg_v01) == 308);
