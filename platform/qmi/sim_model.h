// The simulator's state and the per-service models; internal to the simulator.
#pragma once

#include <json-c/json.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "qmi_idl.h"
#include "wds_v01.h"

using Bytes = std::vector<uint8_t>;

struct SimPin {
  std::string value;
  std::string puk;
  int retries = 3;
  int max_retries = 3;
  int puk_retries = 10;
  int max_puk_retries = 10;
  bool enabled = false;
  bool verified = false;
};

struct SimUim {
  std::string card = "present";  // present, absent, error
  std::string app = "normal";    // normal, detected, illegal
  uint32_t app_type = 2;
  SimPin pin1, pin2;
  std::map<uint16_t, std::vector<Bytes>> files;  // file id -> records
  bool events = false;                           // card-status events asked for
};

struct SimUssdReply {
  Bytes data;
  uint32_t dcs = 1;
  bool action_required = false;
};

struct SimVoice {
  std::map<std::string, SimUssdReply> replies;  // what the network answers to each string
  bool waiting = false;                         // the network asked for an answer
  bool active = false;                          // a session is open
};

struct SimDms {
  std::string imei, imeisv, meid, esn, msisdn;
  uint32_t operating_mode = 0;
  Bytes ap_sw_version;  // the last image written
};

struct SimSar {
  uint32_t rf_state = 0;
};

struct SimKzrsys {
  std::map<uint32_t, Bytes> data;  // per type
};

// A network the scan lists.
struct SimNetwork {
  uint16_t mcc = 0, mnc = 0;
  bool three_digit_mnc = false;
  std::string name;
  uint32_t rat = 8;    // radio interface: 4 GSM, 5 UMTS, 8 LTE
  uint8_t status = 2;  // status bits: 1 serving, 2 available, 0x10 forbidden
  std::string short_name;
};

struct SimNas {
  uint32_t registration = 1;  // registration state: 0 not, 1 registered, 2 searching, 3 denied
  SimNetwork serving{208, 8, false, "KzrNet", 8, 1, ""};
  bool roaming = false;
  uint16_t lac = 0x1A2B, tac = 0x3C4D;
  uint32_t cell_id = 0x01A2B3C;
  uint16_t earfcn = 1300, pci = 101;
  uint32_t band = 122;  // the service's band number of LTE band 3
  int32_t rssi = -65, rsrq = -9, rsrp = -95, snr = 120, sinr = 6;
  std::string spn = "Kzr Mobile", nitz_long = "Kzr Network", nitz_short = "KzrNet";
  uint16_t mode_pref = 0x1C;
  uint64_t band_pref = 0xFFFFFFFFFFFFFFFFull, lte_band_pref = 0xFFFFFFFFFFFFFFFFull;
  uint32_t roam_pref = 0xFF, net_sel_pref = 0, srv_domain_pref = 2;
  uint32_t gw_acq_order = 0;  // 0 automatic, 1 GSM first, 2 WCDMA first
  uint16_t manual_mcc = 0, manual_mnc = 0;
  // The LTE secondary cell of carrier aggregation: state 0 none, 1 configured, 2 activated.
  uint16_t scell_pci = 0, scell_freq = 0;
  uint32_t scell_state = 0, scell_band = 0;
  // Data capabilities of the serving network (11 LTE, 5 WCDMA, ...) and its HS call status, -1
  // when not reported; the attach states, 0 following the registration, else 1 attached, 2
  // detached.
  std::vector<uint32_t> data_capabilities{11};
  int32_t hs_call_status = -1;
  uint32_t cs_attach = 0, ps_attach = 0;
  // The UMTS cell while serving on UMTS: Ec/Io in units of -0.5 dB.
  struct {
    uint16_t uarfcn = 10700;
    int32_t rscp = -85, ecio = 12;
  } umts;
  uint8_t spn_display_cond = 0;
  std::vector<SimNetwork> networks;  // what a scan finds
  uint32_t scan_error = 0;           // a scan answered with this error
  bool hold_scan = false;            // scan answers wait for a release
  bool hold_regist = false;          // registrations fail, their answers waiting for a release
  // Indications and reports asked for.
  bool ind_serving_system = false, ind_sig_info = false, ind_rf_band = false, ind_lte_ca = false;
  bool report_signal = false, report_rf_band = false, report_reject = false;
};

struct SimWds {
  bool bound = false;
  int64_t ep_type = -1, iface_id = -1, mux_id = 0;
  bool report_channel_rate = false;
  uint32_t stats_period = 0, stats_mask = 0;  // the traffic report: period in seconds
  bool connected = false;
  uint64_t tx_bytes = 0, rx_bytes = 0;
  uint64_t tx_rate = 1000, rx_rate = 4000;  // bytes per second while connected
  // What the current call (the last one while none is up) carried, and all calls together, in
  // bytes: unlike the counters, never set or restarted.
  uint64_t call_tx = 0, call_rx = 0, carried_tx = 0, carried_rx = 0;
  uint64_t reports = 0;  // traffic reports sent
  uint64_t calls = 0;    // calls that came up
  uint64_t call_duration = 0, last_call_duration = 0;
  uint32_t cur_tx_rate = 50000000, cur_rx_rate = 150000000;
  uint32_t max_tx_rate = 50000000, max_rx_rate = 150000000;
  uint32_t dormancy_timer = 0;
  uint32_t dormant_requests = 0;
  std::map<uint8_t, wds_profile_settings_v01> profiles;
  uint8_t default_profile = 1;
  std::string lte_attach_apn;
  uint32_t lte_attach_ip_type = 3;
};

struct SimCall {
  uint32_t status = 0;  // a WWAN status value; 0 before the first call
  bool fail = false;    // the next bring-up fails
  bool hold = false;    // a bring-up stays connecting until `wwan` settles it
  int32_t end_type = 0, end_code = 0;
};

struct SimDevice {
  uint8_t mac[6] = {};
  std::string name;
  uint32_t ipv4 = 0;  // host order
  uint32_t type = 1;
};

struct SimSnat {
  uint32_t ip = 0;  // host order
  uint16_t private_port = 0, global_port = 0;
  uint8_t protocol = 6;
};

struct SimQcmap {
  bool enabled = false;
  uint32_t handle = 0, next_handle = 0x5A01;
  bool reg_wwan = false, reg_ap = false, reg_sta = false;
  SimCall v4, v6;
  uint32_t v4_addr = 0x0A400C07, v4_dns1 = 0x0A400001, v4_dns2 = 0x0A400002;  // host order
  uint8_t v6_addr[16] = {}, v6_dns1[16] = {}, v6_dns2[16] = {};
  uint32_t gw_ip = 0xC0A80001, netmask = 0xFFFFFF00;
  bool dhcp = true;
  uint32_t dhcp_start = 0xC0A80064, dhcp_end = 0xC0A800C8, lease_time = 86400;
  bool firewall = false, pkts_allowed = false;
  uint32_t nat_type = 0, dmz = 0;
  std::vector<SimSnat> snat;
  std::vector<SimDevice> devices;
  bool roaming = false, autoconnect = false;
  int32_t wlan_mode = 1, guest_profile = 0;
  uint8_t station_config[24] = {};
  bool wlan = false, upnp = false, dlna = false;
  uint32_t station_status = 2, dlna_interval = 0;
  bool dlna_interval_set = false;
  std::string dlna_dir, gateway_url;
  uint64_t stats_rx[2] = {}, stats_tx[2] = {};  // per call type: IPv4, IPv6
};

// A stored short message: its tag and the raw message as stored (SMSC address, then the TPDU).
struct SimWmsMessage {
  uint32_t tag = 1;
  Bytes pdu;
};

struct SimWmsStore {
  uint32_t size = 0;
  std::map<uint32_t, SimWmsMessage> messages;  // by storage index, below size
};

struct SimWmsRoute {
  uint32_t type = 0, message_class = 0, action = 1;
  int32_t storage = -1;
};

// What a raw send was answered with: "ok" (TP-MR), "refused" (cause), "held" or "never".
struct SimWmsReply {
  std::string kind = "ok";
  int64_t tp_mr = -1;  // -1: the modem's next reference
  uint32_t cause = 0;
};

struct SimWmsSent {
  Bytes pdu;
  int link_timer = -1;  // -1: absent
  SimWmsReply reply;
};

struct SimWms {
  SimWmsStore stores[2];  // 0 SIM (uim), 1 device (nv)
  std::vector<SimWmsRoute> routes;
  bool transfer_ind_valid = false;
  uint8_t transfer_ind = 0;
  std::string smsc = "+33609001390";
  uint8_t validity = 167;
  bool event_report = false;  // new-message events asked for
  std::vector<SimWmsSent> sent;
  std::deque<SimWmsReply> replies;  // scripted answers of the next raw sends
  uint16_t next_mr = 1;
};

struct SimState {
  std::map<std::string, bool> listed;  // by service name
  SimUim uim;
  SimVoice voice;
  SimDms dms;
  SimSar sar;
  SimKzrsys kzrsys;
  SimNas nas;
  SimWds wds;
  SimQcmap qcmap;
  SimWms wms;
  // Set by a model while it handles an asynchronous request: its answer is held back until
  // released (1) or never given (2).
  int answer_held = 0;
};

// One service's model: applies a JSON section over the state, dumps it, answers a request.
// apply returns "" or what is wrong with the section. handle writes the response image into
// resp (zeroed, at least the message's response size) and may post indications.
struct SimService {
  const char* name;
  std::string (*apply)(SimState& st, json_object* section);
  json_object* (*dump)(const SimState& st);
  void (*handle)(SimState& st, uint16_t msg_id, const void* req, uint32_t req_len, void* resp);
  // A client of the service was released; none: nothing follows from it.
  void (*released)(SimState& st) = nullptr;
};

extern const SimService kSimUim, kSimVoice, kSimDms, kSimSar, kSimKzrsys, kSimNas, kSimWds,
    kSimQcmap, kSimWms;

// Shared helpers.
std::string sim_hex(const uint8_t* p, size_t n);
[[nodiscard]] bool sim_unhex(const char* text, Bytes* out);
// Fills the common response: success, or failure with the error.
void sim_result(void* resp, uint32_t error);
// Looks a member up as json_object_object_get_ex does. While a state is applied, every key a
// model asks for is noted, so that a key no model knows can be told from one it reads.
[[nodiscard]] bool sim_member(json_object* o, const char* key, json_object** value);
// Applies a model's part of a state, then refuses it when it holds a key the model never asked
// for ("unknown key lan.lease_time"), in an object the model read members of.
std::string sim_apply_known(const SimService& m, SimState& st, json_object* o);
// Reads an optional member; "" when fine, else the complaint.
std::string sim_get_int(json_object* o, const char* key, int64_t lo, int64_t hi, int64_t* out);
std::string sim_get_str(json_object* o, const char* key, size_t max, std::string* out);
std::string sim_get_bool(json_object* o, const char* key, bool* out);

// Sends the card-status-change indication when card events were asked for.
void sim_uim_card_status_changed(SimState& st);
// The card status image, to tell whether a change of state changed it.
void sim_uim_status_image(const SimState& st, Bytes* out);
// A network USSD message (62) or the release (61).
std::string sim_voice_network_ussd(SimState& st, json_object* cmd);
void sim_voice_release(SimState& st);

// Runs fn on the state under the simulator's lock, when it runs (timer callbacks).
void sim_with_state(void (*fn)(SimState&));
// Indications after a change of state from a control command.
void sim_nas_changed(const SimNas& before, const SimNas& after);
void sim_wds_changed(const SimWds& before, const SimWds& after);
// The data service's periodic traffic report: (re)armed from the state, or stopped.
void sim_wds_report_arm(const SimState& st);
void sim_wds_report_stop();
// A data call came up or went down (the mobile-AP service's WWAN call).
void sim_wds_call(SimState& st, bool connected);
// A change of a WWAN call from the network: {"family":4|6,"status":"up"|"down", ...}.
std::string sim_qcmap_network_wwan(SimState& st, json_object* cmd);
// Messaging: a message from the network (stored with its event, or handed over), the answers
// of the next raw sends, and the release of a held answer. Each fills `answer` and returns "" or
// what is wrong.
std::string sim_wms_deliver(SimState& st, json_object* cmd, json_object* answer);
std::string sim_wms_send_reply(SimState& st, json_object* cmd);
std::string sim_wms_release(SimState& st);
// Text and address helpers of the models.
std::string sim_get_ipv4(json_object* o, const char* key, uint32_t* out);
std::string sim_get_ipv6(json_object* o, const char* key, uint8_t* out);
std::string sim_ipv4_text(uint32_t host_order);
std::string sim_ipv6_text(const uint8_t* addr);
