// The simulator's state and the per-service models; internal to the simulator.
#pragma once

#include <json-c/json.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qmi_idl.h"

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

struct SimState {
  std::map<std::string, bool> listed;  // by service name
  SimUim uim;
  SimVoice voice;
  SimDms dms;
  SimSar sar;
  SimKzrsys kzrsys;
};

// One service's model: applies a JSON section over the state, dumps it, answers a request.
// apply returns "" or what is wrong with the section. handle writes the response image into
// resp (zeroed, at least the message's response size) and may post indications.
struct SimService {
  const char* name;
  std::string (*apply)(SimState& st, json_object* section);
  json_object* (*dump)(const SimState& st);
  void (*handle)(SimState& st, uint16_t msg_id, const void* req, uint32_t req_len, void* resp);
};

extern const SimService kSimUim, kSimVoice, kSimDms, kSimSar, kSimKzrsys;

// Shared helpers.
std::string sim_hex(const uint8_t* p, size_t n);
bool sim_unhex(const char* text, Bytes* out);
// Fills the common response: success, or failure with the error.
void sim_result(void* resp, uint32_t error);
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
