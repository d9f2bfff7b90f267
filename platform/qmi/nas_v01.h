// The network access service (NAS): registration, serving system, signal, cell, operator names,
// system-selection preferences, the network scan and the manual registration, and the
// indications the network module decodes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qmi_idl.h"

// Gives the message numbers, enumeration values and C structs with which a client and the modem
// exchange registration, signal, cell and operator data, plus the accessor for the service object.
// The structs are fixed memory layouts, so field order, padding and the reserved arrays all count,
// and the assertions stop the build when a size or a checked offset moves. An optional field
// follows a byte ending in _valid that is to be tested first, and a list has a _len beside its
// fixed array. Reads fill a response struct, the scan and the registration are answered
// asynchronously, and later changes arrive as indications, which carry no response header.
qmi_idl_service_object_type nas_get_service_object_internal_v01(int32_t idl_maj_version,
                                                                int32_t idl_min_version,
                                                                int32_t library_version);

constexpr uint32_t QMI_NAS_SERVICE_ID = 0x03;

constexpr uint16_t QMI_NAS_SET_EVENT_REPORT_REQ_MSG_V01 = 0x0002;
// Shares its number with the request above, as 0x0024 does below for a request and an indication,
// so the number alone does not identify a struct: the kind of message must be known too.
constexpr uint16_t QMI_NAS_EVENT_REPORT_IND_MSG_V01 = 0x0002;
constexpr uint16_t QMI_NAS_INDICATION_REGISTER_REQ_MSG_V01 = 0x0003;
constexpr uint16_t QMI_NAS_GET_SIGNAL_STRENGTH_REQ_MSG_V01 = 0x0020;
constexpr uint16_t QMI_NAS_PERFORM_NETWORK_SCAN_REQ_MSG_V01 = 0x0021;
constexpr uint16_t QMI_NAS_INITIATE_NETWORK_REGISTER_REQ_MSG_V01 = 0x0022;
constexpr uint16_t QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01 = 0x0024;
constexpr uint16_t QMI_NAS_SERVING_SYSTEM_IND_MSG_V01 = 0x0024;
constexpr uint16_t QMI_NAS_GET_RF_BAND_INFO_REQ_MSG_V01 = 0x0031;
constexpr uint16_t QMI_NAS_SET_SYSTEM_SELECTION_PREFERENCE_REQ_MSG_V01 = 0x0033;
constexpr uint16_t QMI_NAS_GET_SYSTEM_SELECTION_PREFERENCE_REQ_MSG_V01 = 0x0034;
constexpr uint16_t QMI_NAS_GET_OPERATOR_NAME_DATA_REQ_MSG_V01 = 0x0039;
constexpr uint16_t QMI_NAS_OPERATOR_NAME_DATA_IND_MSG_V01 = 0x003A;
constexpr uint16_t QMI_NAS_GET_CELL_LOCATION_INFO_REQ_MSG_V01 = 0x0043;
constexpr uint16_t QMI_NAS_GET_SIG_INFO_REQ_MSG_V01 = 0x004F;
constexpr uint16_t QMI_NAS_GET_TX_RX_INFO_REQ_MSG_V01 = 0x005A;
constexpr uint16_t QMI_NAS_RF_BAND_INFO_IND_V01 = 0x0066;
constexpr uint16_t QMI_NAS_LTE_CPHY_CA_IND_V01 = 0x0082;

// These limits size arrays inside the structs, so they are part of the layout. Raising
// NAS_RSSI_LIST_MAX_V01 from 8 to 9, for example, would add 8 bytes to both lists of the
// signal-strength answer, making it 340 bytes instead of 324. A writer must keep the matching _len
// at or below the limit.
constexpr uint32_t NAS_RADIO_IF_LIST_MAX_V01 = 16;
constexpr uint32_t NAS_PLMN_NAME_MAX_V01 = 255;
constexpr uint32_t NAS_3GPP_NETWORK_INFO_LIST_MAX_V01 = 40;
constexpr uint32_t NAS_SERVICE_PROVIDER_NAME_MAX_V01 = 16;
constexpr uint32_t NAS_RF_BAND_INFO_LIST_MAX_V01 = 16;
constexpr uint32_t NAS_LTE_NGBR_CELLS_MAX_V01 = 20;
constexpr uint32_t NAS_RSSI_LIST_MAX_V01 = 8;
constexpr uint32_t NAS_OPERATOR_PLMN_LIST_MAX_V01 = 16;

// Radio interfaces.
constexpr uint32_t NAS_RADIO_IF_NO_SVC_V01 = 0;
constexpr uint32_t NAS_RADIO_IF_GSM_V01 = 4;
constexpr uint32_t NAS_RADIO_IF_UMTS_V01 = 5;
// The numbering of radio interfaces differs from the bit positions in the masks: LTE is value 8
// here, bit 2 of the scan's network_type and bit 4 of mode_pref. Converting between them takes a
// mapping, not a shift by this value.
constexpr uint32_t NAS_RADIO_IF_LTE_V01 = 8;
constexpr uint32_t NAS_RADIO_IF_TDSCDMA_V01 = 9;

// Registration states.
constexpr uint32_t NAS_NOT_REGISTERED_V01 = 0;
constexpr uint32_t NAS_REGISTERED_V01 = 1;
// Searching, denied and unknown are non-zero as well, so a test for registration must compare with
// NAS_REGISTERED_V01 and not merely with zero.
constexpr uint32_t NAS_NOT_REGISTERED_SEARCHING_V01 = 2;
constexpr uint32_t NAS_REGISTRATION_DENIED_V01 = 3;
constexpr uint32_t NAS_REGISTRATION_UNKNOWN_V01 = 4;

// Registration actions.
constexpr uint32_t NAS_AUTO_REGISTER_V01 = 1;
constexpr uint32_t NAS_MANUAL_REGISTER_V01 = 2;

// Network status bits of a scan entry.
constexpr uint8_t NAS_NETWORK_STATUS_CURRENT_SERVING_V01 = 0x01;
// Status values are bits that can be combined, so test them with a mask: 0x12 is a network that is
// both available and forbidden, and equals neither constant.
constexpr uint8_t NAS_NETWORK_STATUS_AVAILABLE_V01 = 0x02;
constexpr uint8_t NAS_NETWORK_STATUS_FORBIDDEN_V01 = 0x10;

// Scan results.
constexpr uint32_t NAS_SCAN_SUCCESS_V01 = 0;
constexpr uint32_t NAS_SCAN_AS_ABORT_V01 = 1;
constexpr uint32_t NAS_SCAN_REJ_IN_RLF_V01 = 2;

// Signal-strength request mask bits.
constexpr uint16_t QMI_NAS_REQUEST_SIG_INFO_RSSI_MASK_V01 = 0x01;
// The bits are ORed into request_mask. All seven named bits together give 0xEF, as 0x10 has no
// name here.
constexpr uint16_t QMI_NAS_REQUEST_SIG_INFO_ECIO_MASK_V01 = 0x02;
constexpr uint16_t QMI_NAS_REQUEST_SIG_INFO_IO_MASK_V01 = 0x04;
constexpr uint16_t QMI_NAS_REQUEST_SIG_INFO_SINR_MASK_V01 = 0x08;
constexpr uint16_t QMI_NAS_REQUEST_SIG_INFO_RSRQ_MASK_V01 = 0x20;
constexpr uint16_t QMI_NAS_REQUEST_SIG_INFO_LTE_SNR_MASK_V01 = 0x40;
constexpr uint16_t QMI_NAS_REQUEST_SIG_INFO_LTE_RSRP_MASK_V01 = 0x80;

// A request made of one byte and nothing else (the empty request some messages take).
struct nas_empty_req_msg_v01 {
  uint8_t unused;
};
static_assert(sizeof(nas_empty_req_msg_v01) == 1);

// Both codes are plain numbers, so leading zeros are lost: network codes "01" and "001" both
// become 1. Messages that must tell them apart carry mnc_includes_pcs_digit, which says whether
// the code has three digits.
struct nas_plmn_id_type_v01 {
  uint16_t mcc;
  uint16_t mnc;
};

// Set event report (0x0002).
struct nas_report_delta_type_v01 {
  uint8_t report;
  uint8_t delta;
};
// A switch takes effect only together with its valid byte: asking for RSSI reports means setting
// report_rssi_valid as well as report and delta inside report_rssi. Start from a zeroed struct so
// that no other switch is sent by accident.
struct nas_set_event_report_req_msg_v01 {
  uint8_t signal_strength_valid;
  uint8_t reserved0[3];
  struct {
    uint8_t report_signal_strength;
    uint8_t reserved[3];
    // Counts the used thresholds, at most the five that the array below can hold.
    uint32_t report_signal_strength_threshold_list_len;
    int8_t report_signal_strength_threshold_list[5];
    uint8_t reserved1[3];
  } signal_strength;
  uint8_t report_rf_band_info_valid;
  uint8_t report_rf_band_info;
  uint8_t report_reg_reject_valid;
  uint8_t report_reg_reject;
  uint8_t report_rssi_valid;
  nas_report_delta_type_v01 report_rssi;
  uint8_t report_ecio_valid;
  nas_report_delta_type_v01 report_ecio;
  uint8_t report_io_valid;
  nas_report_delta_type_v01 report_io;
  uint8_t report_sinr_valid;
  nas_report_delta_type_v01 report_sinr;
  uint8_t report_error_rate_valid;
  uint8_t report_error_rate;
  uint8_t report_rsrq_valid;
  nas_report_delta_type_v01 report_rsrq;
  // Fills offsets 41 to 91, which keeps report_lte_snr_valid at offset 92.
  uint8_t reserved2[51];  // the threshold reports, not used here
  uint8_t report_lte_snr_valid;
  uint8_t reserved3;
  // Unlike the two-byte pairs used for the other measurements, this delta is 16 bits wide and
  // needs an even offset: the struct starts at 94 and delta lies at 96.
  struct {
    uint8_t report;
    uint8_t reserved;
    uint16_t delta;
  } report_lte_snr;
  uint8_t report_lte_rsrp_valid;
  nas_report_delta_type_v01 report_lte_rsrp;
  uint8_t reserved4[3];
};
static_assert(sizeof(nas_set_event_report_req_msg_v01) == 104);
// The size check alone would miss two swapped fields of equal size, so the offsets of chosen
// fields are pinned as well.
static_assert(offsetof(nas_set_event_report_req_msg_v01, report_rf_band_info_valid) == 20);
static_assert(offsetof(nas_set_event_report_req_msg_v01, report_rssi_valid) == 24);
static_assert(offsetof(nas_set_event_report_req_msg_v01, report_sinr_valid) == 33);
static_assert(offsetof(nas_set_event_report_req_msg_v01, report_rsrq_valid) == 38);
static_assert(offsetof(nas_set_event_report_req_msg_v01, report_lte_snr_valid) == 92);
static_assert(offsetof(nas_set_event_report_req_msg_v01, report_lte_rsrp_valid) == 98);

// Indication register (0x0003): pairs of valid byte and switch.
struct nas_indication_register_req_msg_v01 {
  // With single bytes only there is no hidden padding, and offsets are plain sums: 4 + 2 + 8 puts
  // sig_info_valid at 14, and 14 + 2 + 12 puts reg_rf_band_info_valid at 28. A wider field would
  // bring in padding and break this.
  uint8_t reserved0[4];
  uint8_t reg_serving_system_valid;
  uint8_t reg_serving_system;
  uint8_t reserved1[8];
  uint8_t sig_info_valid;
  uint8_t sig_info;
  uint8_t reserved2[12];
  uint8_t reg_rf_band_info_valid;
  uint8_t reg_rf_band_info;
  uint8_t reserved3[15];
  uint8_t reg_lte_cphy_ca_valid;
  uint8_t reg_lte_cphy_ca;
  uint8_t reserved4[22];
};
static_assert(sizeof(nas_indication_register_req_msg_v01) == 69);
static_assert(offsetof(nas_indication_register_req_msg_v01, sig_info_valid) == 14);
static_assert(offsetof(nas_indication_register_req_msg_v01, reg_rf_band_info_valid) == 28);
static_assert(offsetof(nas_indication_register_req_msg_v01, reg_lte_cphy_ca_valid) == 45);

// Get signal strength (0x0020).
struct nas_get_signal_strength_req_msg_v01 {
  uint8_t request_mask_valid;
  uint8_t reserved;
  uint16_t request_mask;
};
static_assert(sizeof(nas_get_signal_strength_req_msg_v01) == 4);

struct nas_signal_strength_type_v01 {
  int8_t sig_strength;
  uint8_t reserved[3];
  uint32_t radio_if;
};
struct nas_rssi_type_v01 {
  uint8_t rssi;  // positive: the value is -rssi dBm
  uint8_t reserved[3];
  uint32_t radio_if;
};
struct nas_get_signal_strength_resp_msg_v01 {
  qmi_response_type_v01 resp;
  // Has no valid byte, unlike the fields after it, so look at resp before using it.
  nas_signal_strength_type_v01 signal_strength;
  uint8_t rssi_valid;
  uint32_t rssi_len;
  nas_rssi_type_v01 rssi[NAS_RSSI_LIST_MAX_V01];
  uint8_t sinr_valid;
  uint32_t sinr;
  uint8_t rsrq_valid;
  struct {
    int8_t rsrq;
    uint8_t reserved[3];
    uint32_t radio_if;
  } rsrq;
  uint8_t snr_valid;
  // Signed, so -35 means -3.5 dB.
  int16_t snr;  // 0.1 dB
  uint8_t lte_rsrp_valid;
  int16_t lte_rsrp;
  uint8_t ecio_valid;
  uint32_t ecio_len;
  struct {
    // A stored 13 therefore means -6.5 dB; the sign is implied and must be added by the reader.
    uint8_t ecio;  // units of -0.5 dB
    uint8_t reserved[3];
    uint32_t radio_if;
  } ecio[NAS_RSSI_LIST_MAX_V01];
  // The named fields end at offset 188, and 188 + 136 gives the 324 bytes checked below. A new
  // field placed here must take its bytes, padding included, from this array.
  uint8_t reserved[136];
};
static_assert(sizeof(nas_get_signal_strength_resp_msg_v01) == 324);

// Perform network scan (0x0021), answered asynchronously.
struct nas_perform_network_scan_req_msg_v01 {
  uint8_t network_type_valid;
  uint8_t network_type;  // bit 0 GSM, 1 UMTS, 2 LTE, 3 TD-SCDMA
  uint8_t scan_type_valid;
  uint32_t scan_type;
  uint8_t band_pref_valid;
  uint64_t band_pref;
  uint8_t lte_band_pref_valid;
  uint64_t lte_band_pref;
  uint8_t tdscdma_band_pref_valid;
  uint64_t tdscdma_band_pref;
};
// The total depends on 64-bit fields being aligned to 8 bytes, which puts band_pref at offset 16.
// An ABI that aligns them to 4 would give 44 bytes and fail here.
static_assert(sizeof(nas_perform_network_scan_req_msg_v01) == 56);

struct nas_3gpp_network_info_type_v01 {
  uint16_t mobile_country_code;
  uint16_t mobile_network_code;
  uint8_t network_status;
  // Holds 251 bytes, so that an entry is exactly 256 with the five bytes before it. That is less
  // than the 256 bytes of the serving-system name, so a copy between the two must use the size of
  // its target.
  char network_description[NAS_PLMN_NAME_MAX_V01 - 4];
};
static_assert(sizeof(nas_3gpp_network_info_type_v01) == 256);
// Repeats the network's codes because this list has its own valid byte and length. Match entries
// to the network list by mcc and mnc rather than by index; the digit list below works the same
// way.
struct nas_network_radio_access_technology_type_v01 {
  uint16_t mcc;
  uint16_t mnc;
  uint8_t rat;
  uint8_t reserved;
};
struct nas_mnc_pcs_digit_include_status_type_v01 {
  uint16_t mcc;
  uint16_t mnc;
  uint8_t mnc_includes_pcs_digit;
  uint8_t reserved;
};
struct nas_perform_network_scan_resp_msg_v01 {
  qmi_response_type_v01 resp;
  uint8_t nas_3gpp_network_info_valid;
  uint32_t nas_3gpp_network_info_len;
  nas_3gpp_network_info_type_v01 nas_3gpp_network_info[NAS_3GPP_NETWORK_INFO_LIST_MAX_V01];
  uint8_t nas_network_radio_access_technology_valid;
  uint32_t nas_network_radio_access_technology_len;
  nas_network_radio_access_technology_type_v01
      nas_network_radio_access_technology[NAS_3GPP_NETWORK_INFO_LIST_MAX_V01];
  uint8_t mnc_includes_pcs_digit_valid;
  uint32_t mnc_includes_pcs_digit_len;
  nas_mnc_pcs_digit_include_status_type_v01
      mnc_includes_pcs_digit[NAS_3GPP_NETWORK_INFO_LIST_MAX_V01];
  uint8_t scan_result_valid;
  // Tells how the scan itself ended, apart from resp, which is about the request. An aborted scan
  // should not be read as "no networks found", so look at both.
  uint32_t scan_result;
  uint8_t reserved[5664];
};
static_assert(sizeof(nas_perform_network_scan_resp_msg_v01) == 16424);

// Initiate network register (0x0022), answered asynchronously with the common response.
struct nas_initiate_network_register_req_msg_v01 {
  uint32_t register_action;
  // The network named below belongs to NAS_MANUAL_REGISTER_V01; an automatic registration names
  // none and leaves this byte 0.
  uint8_t manual_network_register_info_valid;
  struct {
    uint16_t mobile_country_code;
    uint16_t mobile_network_code;
    uint32_t radio_access_technology;
  } manual_network_register_info;
  uint8_t change_duration_valid;
  uint32_t change_duration;
  uint8_t mnc_includes_pcs_digit_valid;
  uint8_t mnc_includes_pcs_digit;
};
static_assert(sizeof(nas_initiate_network_register_req_msg_v01) == 28);
typedef qmi_resp_only_msg_v01 nas_initiate_network_register_resp_msg_v01;

// Serving system: the body of the get answer (0x0024) and of the indication (0x0024).
struct nas_serving_system_type_v01 {
  uint32_t registration_state;
  uint32_t cs_attach_state;
  uint32_t ps_attach_state;
  uint32_t selected_network;
  uint32_t radio_if_len;
  uint32_t radio_if[NAS_RADIO_IF_LIST_MAX_V01];
};
struct nas_current_plmn_type_v01 {
  uint16_t mobile_country_code;
  uint16_t mobile_network_code;
  // One byte more than the name limit, which leaves room for a terminator after a name of 255
  // characters.
  char network_description[NAS_PLMN_NAME_MAX_V01 + 1];
};
struct nas_serving_system_body_v01 {
  nas_serving_system_type_v01 serving_system;
  uint8_t roaming_indicator_valid;
  // Zero is the roaming case, so a zeroed struct reads as roaming. Test roaming_indicator_valid
  // first, and do not use the value as a boolean "is roaming".
  uint32_t roaming_indicator;  // 0 roaming, 1 home
  uint8_t data_capabilities_valid;
  uint32_t data_capabilities_len;
  uint32_t data_capabilities[10];
  uint8_t current_plmn_valid;
  nas_current_plmn_type_v01 current_plmn;
  uint8_t lac_valid;
  uint16_t lac;
  uint8_t cell_id_valid;
  uint32_t cell_id;
  uint8_t tac_valid;
  uint16_t tac;
  uint8_t roaming_indicator_list_valid;
  uint32_t roaming_indicator_list_len;
  struct {
    uint32_t radio_if;
    uint32_t roaming_indicator;
  } roaming_indicator_list[NAS_RADIO_IF_LIST_MAX_V01];
  uint8_t hs_call_status_valid;
  uint32_t hs_call_status;  // 0 none, 1 HSDPA, 2 HSUPA, 3 both, 4 to 9 HSPA+ and DC variants
  uint8_t reserved[940];
};
static_assert(sizeof(nas_serving_system_body_v01) == 1500);
struct nas_get_serving_system_resp_msg_v01 {
  qmi_response_type_v01 resp;
  nas_serving_system_body_v01 body;
};
static_assert(sizeof(nas_get_serving_system_resp_msg_v01) == 1508);
// The body starts at offset 0 here but at 8 in the get answer, after resp. Code that decodes both
// should take a pointer to the body, not to the whole message.
struct nas_serving_system_ind_msg_v01 {
  nas_serving_system_body_v01 body;
};

// Get RF band information (0x0031) and the RF band indication (0x0066).
struct nas_rf_band_info_type_v01 {
  uint32_t radio_if;
  uint32_t active_band;
  uint16_t active_channel;
  uint8_t reserved[2];
};
struct nas_get_rf_band_info_resp_msg_v01 {
  qmi_response_type_v01 resp;
  uint32_t rf_band_info_list_len;
  nas_rf_band_info_type_v01 rf_band_info_list[NAS_RF_BAND_INFO_LIST_MAX_V01];
  uint8_t reserved[472];
};
static_assert(sizeof(nas_get_rf_band_info_resp_msg_v01) == 676);
// Carries a single entry without a length, whereas the get answer lists up to 16, so a receiver
// updates the one interface named in radio_if.
struct nas_rf_band_info_ind_msg_v01 {
  nas_rf_band_info_type_v01 rf_band_info;
};
static_assert(sizeof(nas_rf_band_info_ind_msg_v01) == 12);

// System selection preference: the fields of the set request (0x0033) and the get answer (0x0034).
struct nas_system_selection_fields_v01 {
  uint8_t emergency_mode_valid;
  uint8_t emergency_mode;
  uint8_t mode_pref_valid;
  // These bits sit two places above those of the scan's network_type: GSM, UMTS and LTE together
  // are 0x1C (28) here and 0x07 there.
  uint16_t mode_pref;  // bit 2 GSM, 3 UMTS, 4 LTE, 5 TD-SCDMA
  uint8_t band_pref_valid;
  uint64_t band_pref;
  uint8_t roam_pref_valid;
  uint32_t roam_pref;
  uint8_t lte_band_pref_valid;
  uint64_t lte_band_pref;
  uint8_t net_sel_pref_valid;
  struct {
    uint32_t net_sel_pref;  // 0 automatic, 1 manual
    uint16_t mcc;
    uint16_t mnc;
  } net_sel_pref;
  uint8_t change_duration_valid;
  uint32_t change_duration;
  uint8_t srv_domain_pref_valid;
  uint32_t srv_domain_pref;
  uint8_t gw_acq_order_pref_valid;
  uint32_t gw_acq_order_pref;
};
// The last field ends at offset 76; the 64-bit members round the size up to 80. In the get answer
// the block follows the 8 bytes of resp and so stays aligned: 8 + 80 + 160 = 248.
static_assert(sizeof(nas_system_selection_fields_v01) == 80);
struct nas_set_system_selection_preference_req_msg_v01 {
  nas_system_selection_fields_v01 pref;
  uint8_t reserved[160];
};
static_assert(sizeof(nas_set_system_selection_preference_req_msg_v01) == 240);
typedef qmi_resp_only_msg_v01 nas_set_system_selection_preference_resp_msg_v01;
struct nas_get_system_selection_preference_resp_msg_v01 {
  qmi_response_type_v01 resp;
  nas_system_selection_fields_v01 pref;
  uint8_t reserved[160];
};
static_assert(sizeof(nas_get_system_selection_preference_resp_msg_v01) == 248);

// Operator name data: the body of the get answer (0x0039) and of the indication (0x003A).
struct nas_nitz_information_type_v01 {
  uint32_t coding_scheme;  // 0 GSM 7-bit, 1 UCS-2
  // In UCS-2 a Latin letter contains a zero byte, so the name cannot be read as a C string; the
  // length has to bound it.
  uint32_t long_name_len;
  char long_name[NAS_PLMN_NAME_MAX_V01 + 1];
  uint32_t short_name_len;
  char short_name[NAS_PLMN_NAME_MAX_V01 + 1];
};
struct nas_operator_name_body_v01 {
  uint8_t service_provider_name_valid;
  struct {
    uint8_t display_cond;
    uint32_t spn_len;
    char spn[NAS_SERVICE_PROVIDER_NAME_MAX_V01];
  } service_provider_name;
  uint8_t nitz_information_valid;
  nas_nitz_information_type_v01 nitz_information;
  uint8_t operator_plmn_list_valid;
  uint32_t operator_plmn_list_len;
  struct {
    // Three characters fill the array with no terminator, here and in mnc, so copy by size and
    // never with strlen or strcpy.
    char mcc[3];
    char mnc[3];
    uint16_t lac1;
    uint16_t lac2;
    uint8_t pnn_rec_id;
    uint8_t reserved;
  } operator_plmn_list[NAS_OPERATOR_PLMN_LIST_MAX_V01];
  // Makes the body about 38 KB (756 named bytes + 37448). Mind the stack size of a thread that
  // keeps such a message as a local variable.
  uint8_t reserved[37448];
};
static_assert(sizeof(nas_operator_name_body_v01) == 38204);

struct nas_get_operator_name_data_resp_msg_v01 {
  qmi_response_type_v01 resp;
  nas_operator_name_body_v01 body;
};
static_assert(sizeof(nas_get_operator_name_data_resp_msg_v01) == 38212);

struct nas_operator_name_data_ind_msg_v01 {
  nas_operator_name_body_v01 body;
};

// Get cell location info (0x0043).
struct nas_lte_ngbr_cell_type_v01 {
  uint16_t pci;
  // A value of -105 is -10.5 dB, while rsrq in the signal answers is a single signed byte without
  // this scale note.
  int16_t rsrq;  // 0.1 dB
  int16_t rsrp;
  int16_t rssi;
  int16_t srxlev;
};
struct nas_get_cell_location_info_resp_msg_v01 {
  qmi_response_type_v01 resp;
  uint8_t lte_intra_valid;
  struct {
    uint8_t ue_in_idle;
    // Three bytes, not the pair of 16-bit codes used elsewhere, so it must be decoded before it
    // can be compared with an mcc and mnc.
    uint8_t plmn[3];
    uint16_t tac;
    uint32_t global_cell_id;
    uint16_t earfcn;
    uint16_t serving_cell_id;
    uint32_t cells_len;
    nas_lte_ngbr_cell_type_v01 cells[NAS_LTE_NGBR_CELLS_MAX_V01];
  } lte_intra;
  // The blocks for the radio technologies have separate valid bytes; a reader picks the block
  // whose byte is set, as the others hold nothing usable.
  uint8_t geran_info_valid;
  struct {
    uint32_t cell_id;
    uint8_t plmn[3];
    uint16_t lac;
    uint16_t arfcn;
    uint8_t bsic;
  } geran_info;
  uint8_t umts_info_valid;
  struct {
    uint16_t cell_id;
    uint8_t plmn[3];
    uint16_t lac;
    uint16_t uarfcn;
    uint16_t psc;
    int16_t rscp;
    int16_t ecio;
  } umts_info;
  uint8_t cdma_info_valid;
  struct {
    uint16_t sid;
    uint16_t nid;
    uint16_t base_id;
  } cdma_info;
  uint8_t reserved[2878];
};
static_assert(sizeof(nas_get_cell_location_info_resp_msg_v01) == 3156);

// Get signal information (0x004F).
struct nas_get_sig_info_resp_msg_v01 {
  qmi_response_type_v01 resp;
  uint8_t lte_sig_info_valid;
  struct {
    // Signed here, unlike nas_rssi_type_v01: -65 dBm is stored as -65 in this field and as 65
    // there, so only the other one is negated.
    int8_t rssi;
    int8_t rsrq;
    // Needs 16 bits because LTE RSRP can go down to about -140 dBm, below the -128 that a signed
    // byte can hold.
    int16_t rsrp;
    int16_t snr;
  } lte_sig_info;
  uint8_t reserved[48];
};
static_assert(sizeof(nas_get_sig_info_resp_msg_v01) == 64);

// Get Tx/Rx info (0x005A).
struct nas_get_tx_rx_info_req_msg_v01 {
  uint32_t radio_if;
};
static_assert(sizeof(nas_get_tx_rx_info_req_msg_v01) == 4);
struct nas_rx_chain_info_type_v01 {
  uint8_t is_radio_tuned;
  int32_t rx_pwr;
  int32_t ecio;
  int32_t rscp;
  int32_t rsrp;
  uint32_t phase;
};
struct nas_get_tx_rx_info_resp_msg_v01 {
  qmi_response_type_v01 resp;
  uint8_t rx_chain_0_valid;
  nas_rx_chain_info_type_v01 rx_chain_0;
  uint8_t rx_chain_1_valid;
  nas_rx_chain_info_type_v01 rx_chain_1;
  uint8_t tx_valid;
  struct {
    uint8_t is_in_traffic;
    int32_t tx_pwr;
  } tx;
  uint8_t reserved[88];
};
static_assert(sizeof(nas_get_tx_rx_info_resp_msg_v01) == 164);

// Event report indication (0x0002).
struct nas_event_report_ind_msg_v01 {
  uint8_t signal_strength_valid;
  nas_signal_strength_type_v01 signal_strength;
  uint8_t rf_band_info_list_valid;
  uint32_t rf_band_info_list_len;
  nas_rf_band_info_type_v01 rf_band_info_list[NAS_RF_BAND_INFO_LIST_MAX_V01];
  uint8_t registration_reject_reason_valid;
  struct {
    uint32_t service_domain;
    uint16_t reject_cause;
  } registration_reject_reason;
  uint8_t rssi_valid;
  // One value for one interface, where the signal-strength answer has a list of up to eight.
  // Fields whose valid byte is 0 say nothing, so keep the values known from before.
  nas_rssi_type_v01 rssi;
  uint8_t sinr_valid;
  uint32_t sinr;
  uint8_t rsrq_valid;
  struct {
    int8_t rsrq;
    uint8_t reserved[3];
    uint32_t radio_if;
  } rsrq;
  uint8_t snr_valid;
  int16_t snr;
  uint8_t lte_rsrp_valid;
  int16_t lte_rsrp;
  uint8_t ecio_valid;
  struct {
    uint8_t ecio;  // units of -0.5 dB
    uint8_t reserved[3];
    uint32_t radio_if;
  } ecio;
};
static_assert(sizeof(nas_event_report_ind_msg_v01) == 276);

// LTE carrier-aggregation indication (0x0082).
struct nas_lte_cphy_ca_ind_msg_v01 {
  struct {
    uint16_t pci;
    uint16_t freq;
    // Only 2 means that the secondary cell is in use; a test for non-zero would also count a cell
    // that is configured but deactivated.
    uint32_t scell_state;  // 0 deconfigured, 1 configured and deactivated, 2 activated
  } cphy_ca;
  uint8_t cphy_ca_dl_bandwidth_valid;
  uint32_t cphy_ca_dl_bandwidth;
  uint8_t scell_band_valid;
  uint32_t scell_band;
};
static_assert(sizeof(nas_lte_cphy_ca_ind_msg_v01) == 24);
