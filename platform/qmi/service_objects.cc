// The service objects: one per service, with its versions and message tables.
#include <cstring>

#include "dms_v01.h"
#include "kzrsys_v01.h"
#include "nas_v01.h"
#include "qcmap_msgr_v01.h"
#include "sar_v01.h"
#include "uim_v01.h"
#include "voice_v02.h"
#include "wds_v01.h"
#include "wms_v01.h"

namespace {

// Shared by all the service objects below and compared for equality by both match functions, so
// raising it turns away clients that still pass the old number.
constexpr uint32_t kLibraryVersion = 6;

// Takes the array by reference so that N is deduced from the table itself; a plain pointer would
// not compile. The count therefore follows when a row is added. Being constexpr, it also lets the
// service objects be initialised before any code runs.
template <size_t N>
constexpr uint32_t count(const qmi_idl_msg_desc (&)[N]) {
  return N;
}
// The same for indication tables. Having both overloads lets MSGS serve either kind of table.
template <size_t N>
constexpr uint32_t count(const qmi_idl_ind_desc (&)[N]) {
  return N;
}

// Sizes are those of the decoded structures, not of bytes on a wire. The four PIN requests differ
// in their request records but share one response record, so a change to uim_pin_resp_msg_v01
// alters all four rows. The card status request has no fields, hence the 0.
const qmi_idl_msg_desc kUimMsgs[] = {
    {QMI_UIM_READ_RECORD_REQ_V01, sizeof(uim_read_record_req_msg_v01),
     sizeof(uim_read_record_resp_msg_v01)},
    {QMI_UIM_SET_PIN_PROTECTION_REQ_V01, sizeof(uim_set_pin_protection_req_msg_v01),
     sizeof(uim_pin_resp_msg_v01)},
    {QMI_UIM_VERIFY_PIN_REQ_V01, sizeof(uim_verify_pin_req_msg_v01), sizeof(uim_pin_resp_msg_v01)},
    {QMI_UIM_UNBLOCK_PIN_REQ_V01, sizeof(uim_unblock_pin_req_msg_v01),
     sizeof(uim_pin_resp_msg_v01)},
    {QMI_UIM_CHANGE_PIN_REQ_V01, sizeof(uim_change_pin_req_msg_v01), sizeof(uim_pin_resp_msg_v01)},
    {QMI_UIM_EVENT_REG_REQ_V01, sizeof(uim_event_reg_req_msg_v01),
     sizeof(uim_event_reg_resp_msg_v01)},
    {QMI_UIM_GET_CARD_STATUS_REQ_V01, 0, sizeof(uim_get_card_status_resp_msg_v01)},
};
// Indications have a table of their own because they have one structure and no answer.
const qmi_idl_ind_desc kUimInds[] = {
    {QMI_UIM_STATUS_CHANGE_IND_V01, sizeof(uim_status_change_ind_msg_v01)},
};

// Row order carries no meaning: the lookup compares ids one by one. An id must appear once per
// table, as the first row found is the one returned.
const qmi_idl_msg_desc kVoiceMsgs[] = {
    {QMI_VOICE_ANSWER_USSD_REQ_V02, sizeof(voice_answer_ussd_req_msg_v02),
     sizeof(voice_answer_ussd_resp_msg_v02)},
    {QMI_VOICE_CANCEL_USSD_REQ_V02, 0, sizeof(voice_cancel_ussd_resp_msg_v02)},
    {QMI_VOICE_ORIG_USSD_NO_WAIT_REQ_V02, sizeof(voice_orig_ussd_no_wait_req_msg_v02),
     sizeof(voice_orig_ussd_no_wait_resp_msg_v02)},
};
// The release indication has no structure, so its size is 0. A lookup still returns a valid
// descriptor for it; callers must tell an unknown id by the null pointer, not by a size of 0.
const qmi_idl_ind_desc kVoiceInds[] = {
    {QMI_VOICE_USSD_RELEASE_IND_V02, 0},
    {QMI_VOICE_USSD_IND_V02, sizeof(voice_ussd_ind_msg_v02)},
    {QMI_VOICE_ORIG_USSD_NO_WAIT_IND_V02, sizeof(voice_orig_ussd_no_wait_ind_msg_v02)},
};

// The three getters take no request fields. Both setters have a request record and a response
// record of their own.
const qmi_idl_msg_desc kDmsMsgs[] = {
    {QMI_DMS_GET_MSISDN_REQ_V01, 0, sizeof(dms_get_msisdn_resp_msg_v01)},
    {QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01, 0,
     sizeof(dms_get_device_serial_numbers_resp_msg_v01)},
    {QMI_DMS_GET_OPERATING_MODE_REQ_V01, 0, sizeof(dms_get_operating_mode_resp_msg_v01)},
    {QMI_DMS_SET_OPERATING_MODE_REQ_V01, sizeof(dms_set_operating_mode_req_msg_v01),
     sizeof(dms_set_operating_mode_resp_msg_v01)},
    {QMI_DMS_SET_AP_SW_VERSION_REQ_V01, sizeof(dms_set_ap_sw_version_req_msg_v01),
     sizeof(dms_set_ap_sw_version_resp_msg_v01)},
};

// By the sizes pinned in the SAR header, setting the state takes a 12-byte request and an 8-byte
// answer; reading it takes no request record and gives 16 bytes.
const qmi_idl_msg_desc kSarMsgs[] = {
    {QMI_SAR_RF_SET_STATE_REQ_V01, sizeof(sar_rf_set_state_req_msg_v01),
     sizeof(sar_rf_set_state_resp_msg_v01)},
    {QMI_SAR_RF_GET_STATE_REQ_V01, 0, sizeof(sar_rf_get_state_resp_msg_v01)},
};

// Used by both kKzrsys and kOemDiag, so a row added or changed here changes both services at once.
const qmi_idl_msg_desc kKzrsysMsgs[] = {
    {QMI_KZRSYS_MSG1_V01, sizeof(kzrsys_req1_msg_v01), sizeof(kzrsys_resp1_msg_v01)},
    {QMI_KZRSYS_MSG2_V01, sizeof(kzrsys_req2_msg_v01), sizeof(kzrsys_resp2_msg_v01)},
};
// QMI_KZRSYS_MSG1_V01 also names a request in the table above. The two do not clash, because
// requests and indications are searched in separate tables; code that handles this id has to know
// which kind of message it holds.
const qmi_idl_ind_desc kKzrsysInds[] = {
    {QMI_KZRSYS_MSG1_V01, sizeof(kzrsys_ind1_msg_v01)},
    {QMI_KZRSYS_IND3_V01, sizeof(kzrsys_ind3_msg_v01)},
};

// Both macro arguments after the id are type names, and the structure sizes are taken from them.
// Swapping the two would still compile and would exchange the request and response sizes.
#define M(id, req, resp) \
  { id, sizeof(req), sizeof(resp) }
// For messages without request fields. The 0 is written out because sizeof of even an empty C++
// structure is not 0, so no placeholder type could give it.
#define M0(id, resp) \
  { id, 0, sizeof(resp) }

// Two ways of having nothing to ask occur here. M0 rows have a request size of 0, while the RF
// band and signal info rows name nas_empty_req_msg_v01 and so get that structure's non-zero size.
// Keep them apart when editing, since the size tells a reader of the table whether a request
// record exists.
const qmi_idl_msg_desc kNasMsgs[] = {
    M(QMI_NAS_SET_EVENT_REPORT_REQ_MSG_V01, nas_set_event_report_req_msg_v01,
      qmi_resp_only_msg_v01),
    M(QMI_NAS_INDICATION_REGISTER_REQ_MSG_V01, nas_indication_register_req_msg_v01,
      qmi_resp_only_msg_v01),
    M(QMI_NAS_GET_SIGNAL_STRENGTH_REQ_MSG_V01, nas_get_signal_strength_req_msg_v01,
      nas_get_signal_strength_resp_msg_v01),
    M(QMI_NAS_PERFORM_NETWORK_SCAN_REQ_MSG_V01, nas_perform_network_scan_req_msg_v01,
      nas_perform_network_scan_resp_msg_v01),
    M(QMI_NAS_INITIATE_NETWORK_REGISTER_REQ_MSG_V01, nas_initiate_network_register_req_msg_v01,
      nas_initiate_network_register_resp_msg_v01),
    M0(QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01, nas_get_serving_system_resp_msg_v01),
    M(QMI_NAS_GET_RF_BAND_INFO_REQ_MSG_V01, nas_empty_req_msg_v01,
      nas_get_rf_band_info_resp_msg_v01),
    M(QMI_NAS_SET_SYSTEM_SELECTION_PREFERENCE_REQ_MSG_V01,
      nas_set_system_selection_preference_req_msg_v01,
      nas_set_system_selection_preference_resp_msg_v01),
    M0(QMI_NAS_GET_SYSTEM_SELECTION_PREFERENCE_REQ_MSG_V01,
       nas_get_system_selection_preference_resp_msg_v01),
    M0(QMI_NAS_GET_OPERATOR_NAME_DATA_REQ_MSG_V01, nas_get_operator_name_data_resp_msg_v01),
    M0(QMI_NAS_GET_CELL_LOCATION_INFO_REQ_MSG_V01, nas_get_cell_location_info_resp_msg_v01),
    M(QMI_NAS_GET_SIG_INFO_REQ_MSG_V01, nas_empty_req_msg_v01, nas_get_sig_info_resp_msg_v01),
    M(QMI_NAS_GET_TX_RX_INFO_REQ_MSG_V01, nas_get_tx_rx_info_req_msg_v01,
      nas_get_tx_rx_info_resp_msg_v01),
};
// Serving system and operator name data have indication structures separate from the responses in
// the request table, so a field added to one does not appear in the other.
const qmi_idl_ind_desc kNasInds[] = {
    {QMI_NAS_EVENT_REPORT_IND_MSG_V01, sizeof(nas_event_report_ind_msg_v01)},
    {QMI_NAS_SERVING_SYSTEM_IND_MSG_V01, sizeof(nas_serving_system_ind_msg_v01)},
    {QMI_NAS_OPERATOR_NAME_DATA_IND_MSG_V01, sizeof(nas_operator_name_data_ind_msg_v01)},
    {QMI_NAS_RF_BAND_INFO_IND_V01, sizeof(nas_rf_band_info_ind_msg_v01)},
    {QMI_NAS_LTE_CPHY_CA_IND_V01, sizeof(nas_lte_cphy_ca_ind_msg_v01)},
};

// Creating, modifying, deleting and reading a profile each have their own pair of structures. The
// four M0 rows are queries whose answer depends on no request field.
const qmi_idl_msg_desc kWdsMsgs[] = {
    M(QMI_WDS_SET_EVENT_REPORT_REQ_V01, wds_set_event_report_req_msg_v01,
      wds_set_event_report_resp_msg_v01),
    M0(QMI_WDS_GET_PKT_SRVC_STATUS_REQ_V01, wds_get_pkt_srvc_status_resp_msg_v01),
    M0(QMI_WDS_GET_CURRENT_CHANNEL_RATE_REQ_V01, wds_get_current_channel_rate_resp_msg_v01),
    M(QMI_WDS_GET_PKT_STATISTICS_REQ_V01, wds_get_pkt_statistics_req_msg_v01,
      wds_get_pkt_statistics_resp_msg_v01),
    M(QMI_WDS_GO_DORMANT_REQ_V01, wds_go_dormant_req_msg_v01, wds_go_dormant_resp_msg_v01),
    M0(QMI_WDS_GET_CALL_DURATION_REQ_V01, wds_get_call_duration_resp_msg_v01),
    M(QMI_WDS_CREATE_PROFILE_REQ_V01, wds_create_profile_req_msg_v01,
      wds_create_profile_resp_msg_v01),
    M(QMI_WDS_MODIFY_PROFILE_SETTINGS_REQ_V01, wds_modify_profile_settings_req_msg_v01,
      wds_modify_profile_settings_resp_msg_v01),
    M(QMI_WDS_DELETE_PROFILE_REQ_V01, wds_delete_profile_req_msg_v01,
      wds_delete_profile_resp_msg_v01),
    M(QMI_WDS_GET_PROFILE_LIST_REQ_V01, wds_get_profile_list_req_msg_v01,
      wds_get_profile_list_resp_msg_v01),
    M(QMI_WDS_GET_PROFILE_SETTINGS_REQ_V01, wds_get_profile_settings_req_msg_v01,
      wds_get_profile_settings_resp_msg_v01),
    M(QMI_WDS_GET_DEFAULT_SETTINGS_REQ_V01, wds_get_default_settings_req_msg_v01,
      wds_get_default_settings_resp_msg_v01),
    M(QMI_WDS_GET_DEFAULT_PROFILE_NUM_REQ_V01, wds_get_default_profile_num_req_msg_v01,
      wds_get_default_profile_num_resp_msg_v01),
    M(QMI_WDS_SET_DEFAULT_PROFILE_NUM_REQ_V01, wds_set_default_profile_num_req_msg_v01,
      wds_set_default_profile_num_resp_msg_v01),
    M0(QMI_WDS_GET_LTE_ATTACH_PARAMS_REQ_V01, wds_get_lte_attach_params_resp_msg_v01),
    M(QMI_WDS_BIND_MUX_DATA_PORT_REQ_V01, wds_bind_mux_data_port_req_msg_v01,
      wds_bind_mux_data_port_resp_msg_v01),
};
// The packet service status can arrive two ways: as the answer to its query above or as this
// indication, each with its own structure.
const qmi_idl_ind_desc kWdsInds[] = {
    {QMI_WDS_EVENT_REPORT_IND_V01, sizeof(wds_event_report_ind_msg_v01)},
    {QMI_WDS_PKT_SRVC_STATUS_IND_V01, sizeof(wds_pkt_srvc_status_ind_msg_v01)},
};

using qcmap_handle_req = qcmap_msgr_mobile_ap_handle_req_msg_v01;
// Many rows share a few general structures: qcmap_handle_req for requests that name just the
// handle, the u32 and flag forms for single values, and qmi_resp_only_msg_v01 for answers that
// carry the 8-byte result alone. Changing one of these resizes every message that uses it. Enable
// and disable pairs are told apart by message id, not by a field.
const qmi_idl_msg_desc kQcmapMsgs[] = {
    M0(QMI_QCMAP_MSGR_MOBILE_AP_ENABLE_REQ_V01, qcmap_msgr_mobile_ap_enable_resp_msg_v01),
    M(QMI_QCMAP_MSGR_MOBILE_AP_DISABLE_REQ_V01, qcmap_handle_req, qmi_resp_only_msg_v01),
    M(QMI_QCMAP_MSGR_BRING_UP_WWAN_REQ_V01, qcmap_msgr_wwan_call_req_msg_v01,
      qcmap_msgr_wwan_call_resp_msg_v01),
    M(QMI_QCMAP_MSGR_TEAR_DOWN_WWAN_REQ_V01, qcmap_msgr_wwan_call_req_msg_v01,
      qcmap_msgr_wwan_call_resp_msg_v01),
    M(QMI_QCMAP_MSGR_WWAN_STATUS_IND_REG_REQ_V01, qcmap_msgr_ind_register_req_msg_v01,
      qmi_resp_only_msg_v01),
    M(QMI_QCMAP_MSGR_ENABLE_WLAN_REQ_V01, qcmap_msgr_wlan_req_msg_v01, qmi_resp_only_msg_v01),
    M(QMI_QCMAP_MSGR_DISABLE_WLAN_REQ_V01, qcmap_msgr_wlan_req_msg_v01, qmi_resp_only_msg_v01),
    M(QMI_QCMAP_MSGR_MOBILE_AP_STATUS_IND_REG_REQ_V01, qcmap_msgr_ind_register_req_msg_v01,
      qmi_resp_only_msg_v01),
    M(QMI_QCMAP_MSGR_ADD_STATIC_NAT_ENTRY_REQ_V01, qcmap_msgr_snat_entry_req_msg_v01,
      qmi_resp_only_msg_v01),
    M(QMI_QCMAP_MSGR_DELETE_STATIC_NAT_ENTRY_REQ_V01, qcmap_msgr_snat_entry_req_msg_v01,
      qmi_resp_only_msg_v01),
    M(QMI_QCMAP_MSGR_GET_STATIC_NAT_ENTRIES_REQ_V01, qcmap_handle_req,
      qcmap_msgr_get_static_nat_entries_resp_msg_v01),
    M(QMI_QCMAP_MSGR_SET_DMZ_REQ_V01, qcmap_msgr_handle_u32_req_msg_v01, qmi_resp_only_msg_v01),
    M(QMI_QCMAP_MSGR_DELETE_DMZ_REQ_V01, qcmap_handle_req, qmi_resp_only_msg_v01),
    M(QMI_QCMAP_MSGR_GET_WWAN_STATS_REQ_V01, qcmap_msgr_handle_u32_req_msg_v01,
      qcmap_msgr_get_wwan_stats_resp_msg_v01),
    M(QMI_QCMAP_MSGR_RESET_WWAN_STATS_REQ_V01, qcmap_msgr_handle_u32_req_msg_v01,
      qmi_resp_only_msg_v01),
    M(QMI_QCMAP_MSGR_SET_NAT_TYPE_REQ_V01, qcmap_msgr_handle_u32_req_msg_v01,
      qmi_resp_only_msg_v01),
    M(QMI_QCMAP_MSGR_GET_NAT_TYPE_REQ_V01, qcmap_handle_req, qcmap_msgr_u32_resp_msg_v01),
    M(QMI_QCMAP_MSGR_SET_AUTO_CONNECT_REQ_V01, qcmap_msgr_handle_flag_req_msg_v01,
      qmi_resp_only_msg_v01),
    M(QMI_QCMAP_MSGR_GET_AUTO_CONNECT_REQ_V01, qcmap_handle_req, qcmap_msgr_flag_resp_msg_v01),
    M(QMI_QCMAP_MSGR_GET_WWAN_CONFIG_REQ_V01, qcmap_msgr_get_wwan_config_req_msg_v01,
      qcmap_msgr_get_wwan_config_resp_msg_v01),
    M(QMI_QCMAP_MSGR_MOBILE_AP_STATUS_REQ_V01, qcmap_handle_req, qcmap_msgr_u32_resp_msg_v01),
    M(QMI_QCMAP_MSGR_WWAN_STATUS_REQ_V01, qcmap_msgr_wwan_call_req_msg_v01,
      qcmap_msgr_wwan_call_resp_msg_v01),
    M(QMI_QCMAP_MSGR_SET_LAN_CONFIG_REQ_V01, qcmap_msgr_set_lan_config_req_msg_v01,
      qmi_resp_only_msg_v01),
    M(QMI_QCMAP_MSGR_GET_WLAN_STATUS_REQ_V01, qcmap_handle_req, qcmap_msgr_u32_resp_msg_v01),
    M(QMI_QCMAP_MSGR_ACTIVATE_WLAN_REQ_V01, qcmap_handle_req, qmi_resp_only_msg_v01),
    M0(QMI_QCMAP_MSGR_GET_LAN_CONFIG_REQ_V01, qcmap_msgr_get_lan_config_resp_msg_v01),
    M(QMI_QCMAP_MSGR_ENABLE_IPV6_REQ_V01, qcmap_handle_req, qmi_resp_only_msg_v01),
    M(QMI_QCMAP_MSGR_DISABLE_IPV6_REQ_V01, qcmap_handle_req, qmi_resp_only_msg_v01),
    M(QMI_QCMAP_MSGR_SET_ROAMING_REQ_V01, qcmap_msgr_handle_flag_req_msg_v01,
      qmi_resp_only_msg_v01),
    M(QMI_QCMAP_MSGR_GET_ROAMING_REQ_V01, qcmap_handle_req, qcmap_msgr_flag_resp_msg_v01),
    M0(QMI_QCMAP_MSGR_ENABLE_UPNP_REQ_V01, qmi_resp_only_msg_v01),
    M0(QMI_QCMAP_MSGR_DISABLE_UPNP_REQ_V01, qmi_resp_only_msg_v01),
    M0(QMI_QCMAP_MSGR_ENABLE_DLNA_REQ_V01, qmi_resp_only_msg_v01),
    M0(QMI_QCMAP_MSGR_DISABLE_DLNA_REQ_V01, qmi_resp_only_msg_v01),
    M(QMI_QCMAP_MSGR_SET_FIREWALL_CONFIG_REQ_V01, qcmap_msgr_set_firewall_config_req_msg_v01,
      qmi_resp_only_msg_v01),
    M0(QMI_QCMAP_MSGR_GET_UPNP_STATUS_REQ_V01, qcmap_msgr_u32_resp_msg_v01),
    M0(QMI_QCMAP_MSGR_GET_DLNA_STATUS_REQ_V01, qcmap_msgr_u32_resp_msg_v01),
    M(QMI_QCMAP_MSGR_STATION_MODE_STATUS_IND_REG_REQ_V01, qcmap_msgr_ind_register_req_msg_v01,
      qmi_resp_only_msg_v01),
    M0(QMI_QCMAP_MSGR_GET_STATION_MODE_STATUS_REQ_V01, qcmap_msgr_u32_resp_msg_v01),
    M(QMI_QCMAP_MSGR_SET_DLNA_MEDIA_DIR_REQ_V01, qcmap_msgr_set_dlna_media_dir_req_msg_v01,
      qmi_resp_only_msg_v01),
    M0(QMI_QCMAP_MSGR_GET_DLNA_MEDIA_DIR_REQ_V01, qcmap_msgr_get_dlna_media_dir_resp_msg_v01),
    M(QMI_QCMAP_MSGR_SET_WLAN_CONFIG_REQ_V01, qcmap_msgr_set_wlan_config_req_msg_v01,
      qmi_resp_only_msg_v01),
    M(QMI_QCMAP_MSGR_ACTIVATE_LAN_REQ_V01, qcmap_handle_req, qmi_resp_only_msg_v01),
    M0(QMI_QCMAP_MSGR_GET_WLAN_CONFIG_REQ_V01, qcmap_msgr_get_wlan_config_resp_msg_v01),
    M(QMI_QCMAP_MSGR_ENABLE_IPV4_REQ_V01, qcmap_handle_req, qmi_resp_only_msg_v01),
    M(QMI_QCMAP_MSGR_DISABLE_IPV4_REQ_V01, qcmap_handle_req, qmi_resp_only_msg_v01),
    M(QMI_QCMAP_MSGR_GET_DATA_RATE_REQ_V01, qcmap_handle_req,
      qcmap_msgr_get_data_rate_resp_msg_v01),
    M0(QMI_QCMAP_MSGR_GET_DLNA_NOTIFY_INTERVAL_REQ_V01, qcmap_msgr_u32_resp_msg_v01),
    M(QMI_QCMAP_MSGR_SET_DLNA_NOTIFY_INTERVAL_REQ_V01,
      qcmap_msgr_set_dlna_notify_interval_req_msg_v01, qmi_resp_only_msg_v01),
    M(QMI_QCMAP_MSGR_ACTIVATE_HOSTAPD_CONFIG_REQ_V01,
      qcmap_msgr_activate_hostapd_config_req_msg_v01, qmi_resp_only_msg_v01),
    M(QMI_QCMAP_MSGR_GET_CONNECTED_DEVICES_INFO_REQ_V01, qcmap_handle_req,
      qcmap_msgr_get_connected_devices_info_resp_msg_v01),
    M(QMI_QCMAP_MSGR_SET_GATEWAY_URL_REQ_V01, qcmap_msgr_set_gateway_url_req_msg_v01,
      qmi_resp_only_msg_v01),
};
// The three WWAN indications share one structure and the two status indications share another.
// Their sizes cannot tell them apart, so a receiver must go by the message id.
const qmi_idl_ind_desc kQcmapInds[] = {
    {QMI_QCMAP_MSGR_BRING_UP_WWAN_IND_V01, sizeof(qcmap_msgr_wwan_ind_msg_v01)},
    {QMI_QCMAP_MSGR_TEAR_DOWN_WWAN_IND_V01, sizeof(qcmap_msgr_wwan_ind_msg_v01)},
    {QMI_QCMAP_MSGR_WWAN_STATUS_IND_V01, sizeof(qcmap_msgr_wwan_ind_msg_v01)},
    {QMI_QCMAP_MSGR_MOBILE_AP_STATUS_IND_V01, sizeof(qcmap_msgr_status_ind_msg_v01)},
    {QMI_QCMAP_MSGR_STATION_MODE_STATUS_IND_V01, sizeof(qcmap_msgr_status_ind_msg_v01)},
};

#undef M
#undef M0

// Rows are spelled out because the shorthand macros end above. The routes and service centre
// address queries have no request fields; their setters do.
const qmi_idl_msg_desc kWmsMsgs[] = {
    {QMI_WMS_SET_EVENT_REPORT_REQ_V01, sizeof(wms_set_event_report_req_msg_v01),
     sizeof(wms_set_event_report_resp_msg_v01)},
    {QMI_WMS_RAW_SEND_REQ_V01, sizeof(wms_raw_send_req_msg_v01), sizeof(wms_raw_send_resp_msg_v01)},
    {QMI_WMS_RAW_WRITE_REQ_V01, sizeof(wms_raw_write_req_msg_v01),
     sizeof(wms_raw_write_resp_msg_v01)},
    {QMI_WMS_RAW_READ_REQ_V01, sizeof(wms_raw_read_req_msg_v01), sizeof(wms_raw_read_resp_msg_v01)},
    {QMI_WMS_MODIFY_TAG_REQ_V01, sizeof(wms_modify_tag_req_msg_v01),
     sizeof(wms_modify_tag_resp_msg_v01)},
    {QMI_WMS_DELETE_REQ_V01, sizeof(wms_delete_req_msg_v01), sizeof(wms_delete_resp_msg_v01)},
    {QMI_WMS_LIST_MESSAGES_REQ_V01, sizeof(wms_list_messages_req_msg_v01),
     sizeof(wms_list_messages_resp_msg_v01)},
    {QMI_WMS_SET_ROUTES_REQ_V01, sizeof(wms_set_routes_req_msg_v01),
     sizeof(wms_set_routes_resp_msg_v01)},
    {QMI_WMS_GET_ROUTES_REQ_V01, 0, sizeof(wms_get_routes_resp_msg_v01)},
    {QMI_WMS_GET_SMSC_ADDRESS_REQ_V01, 0, sizeof(wms_get_smsc_address_resp_msg_v01)},
    {QMI_WMS_SET_SMSC_ADDRESS_REQ_V01, sizeof(wms_set_smsc_address_req_msg_v01),
     sizeof(wms_set_smsc_address_resp_msg_v01)},
    {QMI_WMS_GET_STORE_MAX_SIZE_REQ_V01, sizeof(wms_get_store_max_size_req_msg_v01),
     sizeof(wms_get_store_max_size_resp_msg_v01)},
    {QMI_WMS_GET_SMS_PARAMETERS_REQ_V01, sizeof(wms_get_sms_parameters_req_msg_v01),
     sizeof(wms_get_sms_parameters_resp_msg_v01)},
    {QMI_WMS_SET_SMS_PARAMETERS_REQ_V01, sizeof(wms_set_sms_parameters_req_msg_v01),
     sizeof(wms_set_sms_parameters_resp_msg_v01)},
};
// Each indication has its own structure, unlike the shared ones of the mobile AP service.
const qmi_idl_ind_desc kWmsInds[] = {
    {QMI_WMS_EVENT_REPORT_IND_V01, sizeof(wms_event_report_ind_msg_v01)},
    {QMI_WMS_MEMORY_FULL_IND_V01, sizeof(wms_memory_full_ind_msg_v01)},
};

// Expands to two initialisers, the table's address and its row count, which fill a pointer member
// and the count that follows it. MSGS(kUimMsgs) gives kUimMsgs and 7. The argument must be the
// array itself.
#define MSGS(t) t, count(t)
// Fills the same two members for a service without such a table. With a count of 0 the lookup loop
// ends before it touches the null pointer.
#define NO_MSGS nullptr, 0

// The members are positional: library version, major, minor, service id, longest message,
// requests, indications, name. Here 1 and 54 admit clients of versions 1.0 to 1.54 and refuse
// 1.55.
const qmi_idl_service_object kUim = {
    kLibraryVersion, 1, 54, QMI_UIM_SERVICE_ID, 9088, MSGS(kUimMsgs), MSGS(kUimInds), "uim"};
// Major version 2, so a client that asks for 1.75 is refused although its minor version would fit.
const qmi_idl_service_object kVoice = {
    kLibraryVersion, 2, 75, QMI_VOICE_SERVICE_ID, 800, MSGS(kVoiceMsgs), MSGS(kVoiceInds), "voice"};
// Having no indications, this object makes qmi_idl_find_ind return null for any id.
const qmi_idl_service_object kDms = {kLibraryVersion, 1,       55,   QMI_DMS_SERVICE_ID, 368,
                                     MSGS(kDmsMsgs),  NO_MSGS, "dms"};
const qmi_idl_service_object kSar = {kLibraryVersion, 1,       3,    QMI_SAR_SERVICE_ID, 16,
                                     MSGS(kSarMsgs),  NO_MSGS, "sar"};
// Matched exactly: major 1, minor 1 and the shared library version, nothing older.
const qmi_idl_service_object kKzrsys = {kLibraryVersion,       1,       1,
                                        QMI_KZRSYS_SERVICE_ID, 2108,    MSGS(kKzrsysMsgs),
                                        MSGS(kKzrsysInds),     "kzrsys"};
// Same tables and message limit as kKzrsys. The major version, the service id and the short name
// are what set the two apart.
const qmi_idl_service_object kOemDiag = {kLibraryVersion,         2,    1,
                                         QMI_OEM_DIAG_SERVICE_ID, 2108, MSGS(kKzrsysMsgs),
                                         MSGS(kKzrsysInds),       "oem"};
const qmi_idl_service_object kNas = {
    kLibraryVersion, 1, 158, QMI_NAS_SERVICE_ID, 38212, MSGS(kNasMsgs), MSGS(kNasInds), "nas"};
const qmi_idl_service_object kWds = {
    kLibraryVersion, 1, 110, QMI_WDS_SERVICE_ID, 1356, MSGS(kWdsMsgs), MSGS(kWdsInds), "wds"};
const qmi_idl_service_object kQcmap = {kLibraryVersion,           1,      40,
                                       QMI_QCMAP_MSGR_SERVICE_ID, 6096,   MSGS(kQcmapMsgs),
                                       MSGS(kQcmapInds),          "qcmap"};
const qmi_idl_service_object kWms = {
    kLibraryVersion, 1, 24, QMI_WMS_SERVICE_ID, 2060, MSGS(kWmsMsgs), MSGS(kWmsInds), "wms"};

// The lookups by id and by name search this list, so a new service object must be added here too;
// otherwise its own getter would find it while these two would not. Ids and names must be unique,
// since the first match wins. Pointers are listed, not copies, so a lookup and a getter return the
// same address.
const qmi_idl_service_object* const kAll[] = {&kUim,     &kVoice, &kDms, &kSar,   &kKzrsys,
                                              &kOemDiag, &kNas,   &kWds, &kQcmap, &kWms};

// A client built against an older minor version of the same major version is served.
qmi_idl_service_object_type match(const qmi_idl_service_object& obj, int64_t maj, int64_t min,
                                  int64_t lib) {
  // The 64-bit parameters hold both the getters' signed arguments and the object's unsigned fields
  // without change, so -1 stays negative instead of becoming a huge number. The test for a
  // negative minor is needed because -1 would pass the upper bound. For the voice object, 2.60
  // with library 6 matches and 2.76 does not.
  if (maj != obj.idl_major || min < 0 || min > obj.idl_minor || lib != obj.library_version) {
    return nullptr;
  }
  // The object is static and constant: it outlives every client and is not theirs to free.
  return &obj;
}

// The maker's services are built together with their clients: only the exact version matches.
qmi_idl_service_object_type match_exact(const qmi_idl_service_object& obj, uint32_t maj,
                                        uint32_t min, uint32_t lib) {
  // An older minor is refused too: 1.0 does not match kKzrsys, which is 1.1. With equality tests
  // alone, unsigned parameters are enough here.
  if (maj != obj.idl_major || min != obj.idl_minor || lib != obj.library_version) return nullptr;
  return &obj;
}

}  // namespace

// Null for an unknown id and also for a null object, so the result of a service lookup can be
// passed straight in. The descriptor returned points into the static table and stays valid.
const qmi_idl_msg_desc* qmi_idl_find_msg(qmi_idl_service_object_type obj, uint16_t msg_id) {
  // The object is tested before its count is read, which is what makes a null one end the loop at
  // once.
  for (uint32_t i = 0; obj && i < obj->n_msgs; i++) {
    if (obj->msgs[i].msg_id == msg_id) return &obj->msgs[i];
  }
  return nullptr;
}

// Works as qmi_idl_find_msg does, on the indication table. An id known only as a request is not
// found here.
const qmi_idl_ind_desc* qmi_idl_find_ind(qmi_idl_service_object_type obj, uint16_t msg_id) {
  for (uint32_t i = 0; obj && i < obj->n_inds; i++) {
    if (obj->inds[i].msg_id == msg_id) return &obj->inds[i];
  }
  return nullptr;
}

// Does no version check, unlike the getters below: the id alone selects the object.
qmi_idl_service_object_type qmi_idl_service_by_id(uint32_t service_id) {
  for (const auto* obj : kAll) {
    if (obj->service_id == service_id) return obj;
  }
  return nullptr;
}

qmi_idl_service_object_type qmi_idl_service_by_name(const char* name) {
  for (const auto* obj : kAll) {
    // A null name fails on each pass and ends in null without reaching strcmp. The comparison is
    // exact and case-sensitive, so "uim" is found and "UIM" is not.
    if (name && std::strcmp(obj->name, name) == 0) return obj;
  }
  return nullptr;
}

// Accepts major 1, minor 0 to 54 and library version 6; anything else gives null, which callers
// must check before using the object.
qmi_idl_service_object_type uim_get_service_object_internal_v01(int32_t maj, int32_t min,
                                                                int32_t lib) {
  return match(kUim, maj, min, lib);
}
// Expects major version 2, in contrast to the other getters that accept older minors, which expect
// 1.
qmi_idl_service_object_type voice_get_service_object_internal_v02(int32_t maj, int32_t min,
                                                                  int32_t lib) {
  return match(kVoice, maj, min, lib);
}
qmi_idl_service_object_type dms_get_service_object_internal_v01(int32_t maj, int32_t min,
                                                                int32_t lib) {
  return match(kDms, maj, min, lib);
}
qmi_idl_service_object_type sar_get_service_object_internal_v01(int32_t maj, int32_t min,
                                                                int32_t lib) {
  return match(kSar, maj, min, lib);
}
qmi_idl_service_object_type nas_get_service_object_internal_v01(int32_t maj, int32_t min,
                                                                int32_t lib) {
  return match(kNas, maj, min, lib);
}
qmi_idl_service_object_type wds_get_service_object_internal_v01(int32_t maj, int32_t min,
                                                                int32_t lib) {
  return match(kWds, maj, min, lib);
}
qmi_idl_service_object_type qcmap_msgr_get_service_object_internal_v01(int32_t maj, int32_t min,
                                                                       int32_t lib) {
  return match(kQcmap, maj, min, lib);
}
qmi_idl_service_object_type wms_get_service_object_internal_v01(int32_t maj, int32_t min,
                                                                int32_t lib) {
  return match(kWms, maj, min, lib);
}
// Takes unsigned versions and needs all three equal: 1, 1 and 6. A negative number passed here
// converts to a large one and so fails the comparison.
qmi_idl_service_object_type kzrsys_get_service_object_internal_v01(uint32_t maj, uint32_t min,
                                                                   uint32_t lib) {
  return match_exact(kKzrsys, maj, min, lib);
}
// Differs from the getter above in the major version, 2 instead of 1, so the arguments for one
// maker's service never open the other.
qmi_idl_service_object_type qmi_oem_get_service_object_internal_v02(uint32_t maj, uint32_t min,
                                                                    uint32_t lib) {
  return match_exact(kOemDiag, maj, min, lib);
}
