// The wireless data service (WDS): binding to the data port, the event report with its traffic
// counters, call duration, rates, statistics, dormancy, and the 3GPP data profiles.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qmi_idl.h"

// Gives the memory images and numbers for following a data call and managing the profiles it is
// set up from. A client binds to a data port, asks for periodic event reports or polls the status,
// rates and statistics, and reaches profiles by type and index. Optional members follow a _valid
// flag and mean something only when that flag is set. One macro supplies the settings block to the
// create, modify and read messages, so an edit there changes all of them at once. Size assertions
// catch a layout that has moved.
qmi_idl_service_object_type wds_get_service_object_internal_v01(int32_t idl_maj_version,
                                                                int32_t idl_min_version,
                                                                int32_t library_version);

constexpr uint32_t QMI_WDS_SERVICE_ID = 0x01;

constexpr uint16_t QMI_WDS_SET_EVENT_REPORT_REQ_V01 = 0x0001;
// The same number serves the request that turns reports on and the indication that delivers them,
// as 0x0022 does for the packet service status. Dispatch on the message kind first, then on the
// id.
constexpr uint16_t QMI_WDS_EVENT_REPORT_IND_V01 = 0x0001;
constexpr uint16_t QMI_WDS_GET_PKT_SRVC_STATUS_REQ_V01 = 0x0022;
constexpr uint16_t QMI_WDS_PKT_SRVC_STATUS_IND_V01 = 0x0022;
constexpr uint16_t QMI_WDS_GET_CURRENT_CHANNEL_RATE_REQ_V01 = 0x0023;
constexpr uint16_t QMI_WDS_GET_PKT_STATISTICS_REQ_V01 = 0x0024;
constexpr uint16_t QMI_WDS_GO_DORMANT_REQ_V01 = 0x0025;
constexpr uint16_t QMI_WDS_GET_CALL_DURATION_REQ_V01 = 0x0035;
constexpr uint16_t QMI_WDS_CREATE_PROFILE_REQ_V01 = 0x0027;
constexpr uint16_t QMI_WDS_MODIFY_PROFILE_SETTINGS_REQ_V01 = 0x0028;
constexpr uint16_t QMI_WDS_DELETE_PROFILE_REQ_V01 = 0x0029;
constexpr uint16_t QMI_WDS_GET_PROFILE_LIST_REQ_V01 = 0x002A;
constexpr uint16_t QMI_WDS_GET_PROFILE_SETTINGS_REQ_V01 = 0x002B;
constexpr uint16_t QMI_WDS_GET_DEFAULT_SETTINGS_REQ_V01 = 0x002C;
constexpr uint16_t QMI_WDS_GET_DEFAULT_PROFILE_NUM_REQ_V01 = 0x0049;
constexpr uint16_t QMI_WDS_SET_DEFAULT_PROFILE_NUM_REQ_V01 = 0x004A;
constexpr uint16_t QMI_WDS_GET_LTE_ATTACH_PARAMS_REQ_V01 = 0x0085;
constexpr uint16_t QMI_WDS_BIND_MUX_DATA_PORT_REQ_V01 = 0x00A2;

// The text limits leave out the terminator, and the arrays add one byte for it: a profile name of
// 50 characters sits in 51 bytes, an APN of 150 in 151.
constexpr uint32_t QMI_WDS_PROFILE_NAME_MAX_V01 = 50;
constexpr uint32_t QMI_WDS_APN_NAME_MAX_V01 = 150;
constexpr uint32_t QMI_WDS_USER_NAME_MAX_V01 = 127;
constexpr uint32_t QMI_WDS_PASSWORD_MAX_V01 = 127;
constexpr uint32_t QMI_WDS_IPV6_ADDR_LEN_V01 = 16;
// Fixes the array in the profile list response, so a change here also changes that message's
// asserted size.
constexpr uint32_t QMI_WDS_PROFILE_LIST_MAX_V01 = 24;

constexpr uint32_t WDS_PROFILE_TYPE_3GPP_V01 = 0;
constexpr uint8_t WDS_PROFILE_FAMILY_SOCKETS_V01 = 0;
constexpr uint8_t WDS_PROFILE_FAMILY_SERIAL_V01 = 1;

// PDP types.
constexpr uint32_t WDS_PDP_TYPE_PDP_IPV4_V01 = 0;
constexpr uint32_t WDS_PDP_TYPE_PDP_PPP_V01 = 1;
constexpr uint32_t WDS_PDP_TYPE_PDP_IPV6_V01 = 2;
constexpr uint32_t WDS_PDP_TYPE_PDP_IPV4V6_V01 = 3;

// Statistics mask bits.
constexpr uint32_t QMI_WDS_MASK_STATS_TX_BYTES_OK_V01 = 0x40;
// The two byte counters have separate bits, so a caller wanting both passes 0x40 | 0x80 = 0xC0 as
// the stats_mask.
constexpr uint32_t QMI_WDS_MASK_STATS_RX_BYTES_OK_V01 = 0x80;

// Connection status of the packet service.
constexpr uint32_t WDS_CONNECTION_STATUS_DISCONNECTED_V01 = 1;
// The values start at 1, so a status field left at zero is neither connected nor disconnected.
constexpr uint32_t WDS_CONNECTION_STATUS_CONNECTED_V01 = 2;

// Errors of this service beyond the common ones.
constexpr uint32_t QMI_ERR_OUT_OF_CALL_V01 = 15;
// Error numbers have to be read together with the service that returned them: 41 is an invalid
// profile here, while the messaging service uses the same value, 0x29, for a message not sent.
constexpr uint32_t QMI_ERR_INVALID_PROFILE_V01 = 41;
constexpr uint32_t QMI_ERR_NO_FREE_PROFILE_V01 = 42;

struct wds_profile_identifier_type_v01 {
  uint32_t profile_type;
  // One byte of index after a 4-byte type leaves three bytes of tail padding, so the struct takes
  // 8 bytes and whatever follows it in a message starts on a 4-byte boundary.
  uint8_t profile_index;
};

// The optional settings of a 3GPP profile, as the create, modify and read messages carry them.
#define WDS_PROFILE_SETTINGS_FIELDS                                       \
  uint8_t profile_name_valid;                                             \
  char profile_name[QMI_WDS_PROFILE_NAME_MAX_V01 + 1];                    \
  uint8_t pdp_type_valid;                                                 \
  uint32_t pdp_type;                                                      \
  uint8_t apn_name_valid;                                                 \
  char apn_name[QMI_WDS_APN_NAME_MAX_V01 + 1];                            \
  uint8_t primary_DNS_IPv4_address_preference_valid;                      \
  uint32_t primary_DNS_IPv4_address_preference;                           \
  uint8_t secondary_DNS_IPv4_address_preference_valid;                    \
  uint32_t secondary_DNS_IPv4_address_preference;                         \
  uint8_t username_valid;                                                 \
  char username[QMI_WDS_USER_NAME_MAX_V01 + 1];                           \
  uint8_t password_valid;                                                 \
  char password[QMI_WDS_PASSWORD_MAX_V01 + 1];                            \
  uint8_t authentication_preference_valid;                                \
  uint8_t authentication_preference; /* bit 0 PAP, bit 1 CHAP */          \
  uint8_t ipv4_address_preference_valid;                                  \
  uint32_t ipv4_address_preference;                                       \
  uint8_t primary_DNS_IPv6_address_preference_valid;                      \
  uint8_t primary_DNS_IPv6_address_preference[QMI_WDS_IPV6_ADDR_LEN_V01]; \
  uint8_t secondary_DNS_IPv6_address_preference_valid;                    \
  uint8_t secondary_DNS_IPv6_address_preference[QMI_WDS_IPV6_ADDR_LEN_V01]

// The settings alone: what the simulator keeps per profile.
struct wds_profile_settings_v01 {
  // The macro leaves off its last semicolon, so each use supplies it. The block ends at byte 530
  // and is rounded up to 532. Its strictest alignment is four, so it keeps the same inner offsets
  // wherever it starts on a multiple of four, as it does in the messages below.
  WDS_PROFILE_SETTINGS_FIELDS;
};
static_assert(sizeof(wds_profile_settings_v01) == 532);

// Bind mux data port (0x00A2).
struct wds_bind_mux_data_port_req_msg_v01 {
  // This flag covers the endpoint type and interface id as a pair; they cannot be marked present
  // separately.
  uint8_t ep_id_valid;
  struct {
    uint32_t ep_type;
    uint32_t iface_id;
  } ep_id;
  uint8_t mux_id_valid;
  uint8_t mux_id;
  uint8_t client_type_valid;
  uint32_t client_type;
  // Fills bytes 20 to 23 and so brings the image to its asserted 24.
  uint8_t reserved[4];
};
static_assert(sizeof(wds_bind_mux_data_port_req_msg_v01) == 24);
// The total size alone would not reveal two members that had changed places, so the position of
// mux_id_valid, just after the 8-byte endpoint, is checked as well.
static_assert(offsetof(wds_bind_mux_data_port_req_msg_v01, mux_id_valid) == 12);
typedef qmi_resp_only_msg_v01 wds_bind_mux_data_port_resp_msg_v01;

// Set event report (0x0001).
struct wds_set_event_report_req_msg_v01 {
  uint8_t report_channel_rate_valid;
  uint8_t report_channel_rate;
  uint8_t report_stats_valid;
  // The period is one byte, so 255 seconds is the longest that can be asked for. Three padding
  // bytes follow it, which puts the mask at offset 8 of the message.
  struct {
    uint8_t stats_period;  // seconds; 0 stops the report
    uint32_t stats_mask;
  } report_stats;
  uint8_t report_data_bearer_tech_valid;
  uint8_t report_data_bearer_tech;
  uint8_t report_dormancy_status_valid;
  uint8_t report_dormancy_status;
  // Takes up bytes 16 to 39. A member added to this request has to come out of this block, or the
  // size assertion fails.
  uint8_t reserved[24];
};
static_assert(sizeof(wds_set_event_report_req_msg_v01) == 40);
static_assert(offsetof(wds_set_event_report_req_msg_v01, report_stats) == 4);
typedef qmi_resp_only_msg_v01 wds_set_event_report_resp_msg_v01;

struct wds_channel_rate_type_v01 {
  uint32_t current_channel_tx_rate;
  uint32_t current_channel_rx_rate;
};

// Event report indication (0x0001).
struct wds_event_report_ind_msg_v01 {
  // Each counter has its own flag, so a report may carry some and leave out others. Test the flag
  // before using a value, since a count of zero is also a real reading.
  uint8_t tx_ok_packet_count_valid;
  uint32_t tx_ok_packet_count;
  uint8_t rx_ok_packet_count_valid;
  uint32_t rx_ok_packet_count;
  uint8_t tx_err_packet_count_valid;
  uint32_t tx_err_packet_count;
  uint8_t rx_err_packet_count_valid;
  uint32_t rx_err_packet_count;
  uint8_t tx_ofl_packet_count_valid;
  uint32_t tx_ofl_packet_count;
  uint8_t rx_ofl_packet_count_valid;
  uint32_t rx_ofl_packet_count;
  uint8_t channel_rate_valid;
  // One flag covers both directions, so the transmit and receive rates arrive together or not at
  // all.
  wds_channel_rate_type_v01 channel_rate;
  uint8_t data_bearer_tech_valid;
  uint32_t data_bearer_tech;
  uint8_t dormancy_status_valid;
  uint32_t dormancy_status;
  uint8_t tx_ok_bytes_count_valid;
  // Byte counts are 64 bits wide, where the packet counts are 32. The 8-byte alignment puts this
  // value at offset 80 after its flag at 76, and the receive count at 96 after its flag at 88.
  uint64_t tx_ok_bytes_count;
  uint8_t rx_ok_bytes_count_valid;
  uint64_t rx_ok_bytes_count;
  // Runs from offset 104 to the end at 632. The sum holds only where uint64_t is aligned to eight
  // bytes; with 4-byte alignment the image would come out shorter and the assertion would stop the
  // build.
  uint8_t reserved[528];
};
static_assert(sizeof(wds_event_report_ind_msg_v01) == 632);

// Packet service status: the get answer (0x0022) and the indication (0x0022).
struct wds_get_pkt_srvc_status_resp_msg_v01 {
  qmi_response_type_v01 resp;
  uint32_t connection_status;
};
static_assert(sizeof(wds_get_pkt_srvc_status_resp_msg_v01) == 12);
struct wds_pkt_srvc_status_ind_msg_v01 {
  // The status has no flag and can be read from any decoded indication, unlike the optional
  // members after it.
  struct {
    uint32_t connection_status;
    uint8_t reconfiguration_required;
  } status;
  uint8_t call_end_reason_valid;
  uint32_t call_end_reason;
  uint8_t verbose_call_end_reason_valid;
  // The reason here comes with a type and is a different member from the plain call_end_reason
  // above, with a flag of its own. Read the two numbers as a pair.
  struct {
    uint32_t call_end_reason_type;
    uint32_t call_end_reason;
  } verbose_call_end_reason;
  uint8_t ip_family_valid;
  uint32_t ip_family;
  uint8_t tech_name_valid;
  uint32_t tech_name;
  uint8_t bearer_id_valid;
  // The last member ends at byte 46, and two bytes of tail padding round the image up to 48.
  uint8_t bearer_id;
};
static_assert(sizeof(wds_pkt_srvc_status_ind_msg_v01) == 48);

// Get current channel rate (0x0023).
struct wds_get_current_channel_rate_resp_msg_v01 {
  qmi_response_type_v01 resp;
  // None of the four rates has a flag, so resp is what tells a caller whether they hold an answer.
  struct {
    uint32_t current_channel_tx_rate;
    uint32_t current_channel_rx_rate;
    uint32_t max_channel_tx_rate;
    uint32_t max_channel_rx_rate;
  } rates;
};
static_assert(sizeof(wds_get_current_channel_rate_resp_msg_v01) == 24);

// Get packet statistics (0x0024).
struct wds_get_pkt_statistics_req_msg_v01 {
  // Takes the same bits as the mask in the event report request, but for a single reading and not
  // a periodic one.
  uint32_t stats_mask;
};
static_assert(sizeof(wds_get_pkt_statistics_req_msg_v01) == 4);
struct wds_get_pkt_statistics_resp_msg_v01 {
  qmi_response_type_v01 resp;
  uint8_t tx_ok_packet_count_valid;
  uint32_t tx_ok_packet_count;
  uint8_t rx_ok_packet_count_valid;
  uint32_t rx_ok_packet_count;
  uint8_t tx_err_packet_count_valid;
  uint32_t tx_err_packet_count;
  uint8_t rx_err_packet_count_valid;
  uint32_t rx_err_packet_count;
  uint8_t tx_ofl_packet_count_valid;
  uint32_t tx_ofl_packet_count;
  uint8_t rx_ofl_packet_count_valid;
  uint32_t rx_ofl_packet_count;
  uint8_t tx_ok_bytes_count_valid;
  uint64_t tx_ok_bytes_count;
  uint8_t rx_ok_bytes_count_valid;
  uint64_t rx_ok_bytes_count;
  // The last call's totals stand apart from the current ones and have their own flags, so a caller
  // adding up usage must not mix the two pairs.
  uint8_t last_call_tx_ok_bytes_count_valid;
  uint64_t last_call_tx_ok_bytes_count;
  uint8_t last_call_rx_ok_bytes_count_valid;
  uint64_t last_call_rx_ok_bytes_count;
  uint8_t tx_dropped_count_valid;
  uint32_t tx_dropped_count;
  uint8_t rx_dropped_count_valid;
  uint32_t rx_dropped_count;
};
static_assert(sizeof(wds_get_pkt_statistics_resp_msg_v01) == 136);

// Go dormant (0x0025).
struct wds_go_dormant_req_msg_v01 {
  // Tells a timer value of zero from a request that names no timer.
  uint8_t dormancy_timer_valid;
  uint32_t dormancy_timer;
};
static_assert(sizeof(wds_go_dormant_req_msg_v01) == 8);
typedef qmi_resp_only_msg_v01 wds_go_dormant_resp_msg_v01;

// Get call duration (0x0035).
struct wds_get_call_duration_resp_msg_v01 {
  qmi_response_type_v01 resp;
  // The one duration without a flag. The three after it are optional, and each 8-byte value starts
  // eight bytes after its flag, which gives 16 + 3 * 16 = 64.
  uint64_t call_duration;
  uint8_t last_call_duration_valid;
  uint64_t last_call_duration;
  uint8_t call_active_duration_valid;
  uint64_t call_active_duration;
  uint8_t last_call_active_duration_valid;
  uint64_t last_call_active_duration;
};
static_assert(sizeof(wds_get_call_duration_resp_msg_v01) == 64);

// Create profile (0x0027).
struct wds_create_profile_req_msg_v01 {
  uint32_t profile_type;
  WDS_PROFILE_SETTINGS_FIELDS;
};
struct wds_create_profile_resp_msg_v01 {
  qmi_response_type_v01 resp;
  // Carries the index given to the new profile, which the modify, delete and read requests need in
  // order to name it.
  wds_profile_identifier_type_v01 profile;
};

// Modify profile settings (0x0028).
struct wds_modify_profile_settings_req_msg_v01 {
  wds_profile_identifier_type_v01 profile;
  // A set flag with an empty string differs from a cleared flag: the first sends an empty value,
  // the second sends no value for that setting.
  WDS_PROFILE_SETTINGS_FIELDS;
};
typedef qmi_resp_only_msg_v01 wds_modify_profile_settings_resp_msg_v01;

// Delete profile (0x0029).
struct wds_delete_profile_req_msg_v01 {
  wds_profile_identifier_type_v01 profile;
};
typedef qmi_resp_only_msg_v01 wds_delete_profile_resp_msg_v01;

// Get profile list (0x002A).
struct wds_get_profile_list_req_msg_v01 {
  // The type is optional here, though the other profile requests carry it without a flag. As the
  // 3GPP type is 0, the flag is what shows that it was really given.
  uint8_t profile_type_valid;
  uint32_t profile_type;
};
struct wds_profile_info_type_v01 {
  uint32_t profile_type;
  uint8_t profile_index;
  // Starts at offset 5 and fills the entry to exactly 56 bytes, so the array has no gaps between
  // entries.
  char profile_name[QMI_WDS_PROFILE_NAME_MAX_V01 + 1];
};
struct wds_get_profile_list_resp_msg_v01 {
  qmi_response_type_v01 resp;
  // Counts the entries in use, at most 24. Read no further than this, as the rest of the array
  // holds no profiles.
  uint32_t profile_list_len;
  wds_profile_info_type_v01 profile_list[QMI_WDS_PROFILE_LIST_MAX_V01];
};

// Get profile settings (0x002B).
struct wds_get_profile_settings_req_msg_v01 {
  wds_profile_identifier_type_v01 profile;
};
struct wds_get_profile_settings_resp_msg_v01 {
  qmi_response_type_v01 resp;
  WDS_PROFILE_SETTINGS_FIELDS;
};

// Get default settings (0x002C).
struct wds_get_default_settings_req_msg_v01 {
  // Names only a type and no index, since the answer describes the defaults and not a stored
  // profile.
  uint32_t profile_type;
};
struct wds_get_default_settings_resp_msg_v01 {
  qmi_response_type_v01 resp;
  WDS_PROFILE_SETTINGS_FIELDS;
};

// Get and set the default profile number (0x0049, 0x004A).
struct wds_get_default_profile_num_req_msg_v01 {
  struct {
    uint32_t profile_type;
    // The default is kept per family, sockets or serial, so one profile type can have a different
    // default number for each.
    uint8_t profile_family;
  } profile;
};
struct wds_get_default_profile_num_resp_msg_v01 {
  qmi_response_type_v01 resp;
  uint8_t profile_index;
};
struct wds_set_default_profile_num_req_msg_v01 {
  struct {
    uint32_t profile_type;
    uint8_t profile_family;
    // The set request adds the index to the same type and family pair that the get request sends.
    uint8_t profile_index;
  } profile_identifier;
};
typedef qmi_resp_only_msg_v01 wds_set_default_profile_num_resp_msg_v01;

// Get LTE attach parameters (0x0085).
struct wds_get_lte_attach_params_resp_msg_v01 {
  qmi_response_type_v01 resp;
  uint8_t apn_string_valid;
  char apn_string[QMI_WDS_APN_NAME_MAX_V01 + 1];
  // The APN and the IP type have separate flags, so finding one does not mean that the other is
  // there.
  uint8_t ip_type_valid;
  uint32_t ip_type;
  uint8_t ota_attach_performed_valid;
  uint8_t ota_attach_performed;
};

// The 4-byte type plus the 532-byte settings block. The modify request below starts with the
// 8-byte identifier instead and so comes to 540.
static_assert(sizeof(wds_create_profile_req_msg_v01) == 536);
static_assert(sizeof(wds_create_profile_resp_msg_v01) == 16);
static_assert(sizeof(wds_modify_profile_settings_req_msg_v01) == 540);
// 8 bytes of response, 4 of length and 24 entries of 56 bytes: 12 + 1344 = 1356.
static_assert(sizeof(wds_get_profile_list_resp_msg_v01) == 1356);
static_assert(sizeof(wds_get_profile_settings_resp_msg_v01) == 540);
static_assert(sizeof(wds_get_lte_attach_params_resp_msg_v01) == 172);
