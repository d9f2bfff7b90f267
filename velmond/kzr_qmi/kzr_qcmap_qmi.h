// The mobile-AP client: start and release, mobile AP mode with its status indications, and one
// operation per request of the service. Operations return 1 for success and 0 for failure and pass
// the service's error code back through their last argument.
#pragma once

#include <atomic>
#include <cstdint>

#include "qcmap_msgr_v01.h"
#include "qmi_client.h"

// The decoded status indication handed to the data connection.
typedef qcmap_msgr_wwan_ind_msg_v01 kzr_qcmap_ind_data;
static_assert(sizeof(kzr_qcmap_ind_data) == 20);

// The client's state. The client handle is guarded inside the client: a restart (release, start,
// enable) on one thread waits for the requests other threads have in flight.
extern qmi_client_type kzr_qcmap_client_handle;
extern std::atomic<uint32_t> kzr_mobile_ap_handle;
extern std::atomic<uint8_t> kzr_qcmap_enabled;

// The data connection's receiver of the status indications (its kzr_qcmap_ind_cb), set by that
// module; none: the indications are only logged. Runs on the framework's thread; the record is
// valid during the call only.
typedef void (*kzr_qcmap_ind_receiver)(uint32_t msg_id, kzr_qcmap_ind_data* ind);
void kzr_qcmap_qmi_set_ind_receiver(kzr_qcmap_ind_receiver cb);

[[nodiscard]] int kzr_qcmap_qmi_Init();
void kzr_qcmap_qmi_Release();
[[nodiscard]] int kzr_qcmap_qmi_EnableMobileAP(int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_DisableMobileAP(int32_t* qmi_err);
void kzr_qcmap_qmi_ind_cb(qmi_client_type handle, unsigned int msg_id, void* ind_buf,
                          unsigned int ind_buf_len, void* ind_cb_data);

// WWAN call, addresses and status.
[[nodiscard]] int kzr_qcmap_qmi_ConnectBackHaul(int32_t call_type, int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_DisconnectBackHaul(int32_t call_type, int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_GetV4WWANStatus(int32_t* status, int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_GetV6WWANStatus(int32_t* status, int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_GetIPv4NetworkConfiguration(uint32_t* addr, uint32_t* dns1,
                                                            uint32_t* dns2, int32_t* qmi_err);
// Each output may be none.
[[nodiscard]] int kzr_qcmap_qmi_GetIPv6NetworkConfiguration(uint8_t* addr, uint8_t* dns1,
                                                            uint8_t* dns2, int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_GetMobileAPStatus(int32_t* status, int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_GetStationModeStatus(int32_t* status, int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_GetWWANStatistics(int32_t ip_family,
                                                  qcmap_msgr_wwan_statistics_type_v01* stats,
                                                  int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_ResetWWANStatistics(int32_t ip_family, int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_GetDataRate(qcmap_msgr_data_rate_v01* rate, int32_t* qmi_err);

// LAN, WLAN and devices.
[[nodiscard]] int kzr_qcmap_qmi_SetLANConfig(qcmap_msgr_lan_config_v01 config, int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_GetLANConfig(qcmap_msgr_lan_config_v01* config, int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_SetGatewayUrl(const char* url, uint32_t len, int32_t* qmi_err);
// At most QCMAP_MSGR_MAX_CONNECTED_DEVICES_V01 entries; the count says how many were written.
[[nodiscard]] int kzr_qcmap_qmi_GetConnectedDevicesInfo(
    qcmap_msgr_connected_device_info_v01* devices, int32_t* count, int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_ActivateLAN(int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_EnableWLAN(int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_DisableWLAN(int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_ActivateWLAN(int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_ActivateHostapdConfig(int32_t ap_type, int32_t action,
                                                      int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_SetWLANConfig(int32_t wlan_mode, int32_t guest_profile,
                                              qcmap_msgr_station_mode_config_v01 station,
                                              int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_GetWLANStatus(int32_t* wlan_mode, int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_GetWLANConfig(int32_t* wlan_mode, int32_t* guest_profile,
                                              qcmap_msgr_station_mode_config_v01* station,
                                              int32_t* qmi_err);

// IPv4 and IPv6 service, NAT, DMZ, firewall.
[[nodiscard]] int kzr_qcmap_qmi_EnableIPV4(int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_DisableIPV4(int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_EnableIPV6(int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_DisableIPV6(int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_SetFirewall(uint8_t enabled, uint8_t pkts_allowed,
                                            int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_AddDMZ(uint32_t addr, int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_DeleteDMZ(int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_SetNatType(int32_t nat_type, int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_GetNatType(int32_t* nat_type, int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_AddStaticNatEntry(const qcmap_msgr_snat_entry_config_v01* entry,
                                                  int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_DeleteStaticNatEntry(const qcmap_msgr_snat_entry_config_v01* entry,
                                                     int32_t* qmi_err);
// At most QCMAP_MSGR_MAX_SNAT_ENTRIES_V01 entries; a longer list is refused.
[[nodiscard]] int kzr_qcmap_qmi_GetStaticNatConfig(qcmap_msgr_snat_entry_config_v01* entries,
                                                   int32_t* count, int32_t* qmi_err);

// Roaming, auto-connect, DLNA, UPnP.
[[nodiscard]] int kzr_qcmap_qmi_SetRoaming(uint8_t allowed, int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_GetRoaming(uint8_t* allowed, int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_SetAutoconnect(uint8_t enabled, int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_GetAutoconnect(uint8_t* enabled, int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_EnableDLNA(int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_DisableDLNA(int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_GetDLNAStatus(int32_t* status, int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_SetDLNAMediaDir(const char* dir, int32_t* qmi_err);
// dir: QCMAP_MSGR_MAX_DLNA_DIR_LEN_V01 bytes, or none.
[[nodiscard]] int kzr_qcmap_qmi_GetDLNAMediaDir(char* dir, int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_SetDLNANotifyInterval(int32_t interval, int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_GetDLNANotifyInterval(int32_t* interval, int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_EnableUPNP(int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_DisableUPNP(int32_t* qmi_err);
[[nodiscard]] int kzr_qcmap_qmi_GetUPNPStatus(int32_t* status, int32_t* qmi_err);
