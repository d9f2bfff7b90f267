// A Wi-Fi act's request as a web step carries it: of the kind msg_type, with a mask that asks for
// every member.
#pragma once

#include <json-c/json.h>

#include <string>

#include "kzr_common/kzr_oem_web_frame.h"
#include "kzr_main/kzr_oem_web_req.h"

struct WifiWebStep {
  web_req_info web = {};
  web_data_q_data node = {};
  cmd_data req = {};

  WifiWebStep(const char* params, int32_t msg_type) {
    web.hdr_tail[KZR_HDR_TAIL_MSG_TYPE] = msg_type;
    node.web_info = &web;
    for (uint32_t& word : req.param_mask) word = ~0u;
    req.req_object = json_tokener_parse(params);
    req.user_data = &node;
  }
  WifiWebStep(const WifiWebStep&) = delete;
  WifiWebStep& operator=(const WifiWebStep&) = delete;
  ~WifiWebStep() {
    json_object_put(req.req_object);
    json_object_put(req.resp_object);
  }
  // The answer's members as plain JSON, or "" when the act answered none.
  std::string Answer() const {
    return req.resp_object ? json_object_to_json_string_ext(req.resp_object, JSON_C_TO_STRING_PLAIN)
                           : "";
  }
};
