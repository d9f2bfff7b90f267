// Answer lists of structures (an E_PARAM_ARRAY of E_PARAM_STRUCT members) built as plain values:
// each item owns its members' values, so every path frees them, and the answer copies them when
// the parameter is added.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_web_param.h"

// Members point into the item: it is never copied or moved (keep items in a deque, or a vector
// sized once).
struct kzr_web_item {
  kzr_web_item() = default;
  kzr_web_item(const kzr_web_item&) = delete;
  kzr_web_item& operator=(const kzr_web_item&) = delete;
  std::vector<kzr_param_struct_member> members;
  // Deques: a value keeps its address while later members are added.
  std::deque<std::string> texts;
  std::deque<int32_t> ints;
  void text(uint16_t id, std::string value) {
    texts.push_back(std::move(value));
    members.push_back({id, texts.back().data()});
  }
  void integer(uint16_t id, int32_t value) {
    ints.push_back(value);
    members.push_back({id, &ints.back()});
  }
};

// Adds the items as one list parameter of the module's answer.
template <typename Items>
void kzr_web_answer_items(cmd_data* req, int32_t module_id, int32_t param_id, Items& items) {
  std::vector<kzr_param_struct> structs;
  structs.reserve(items.size());
  for (kzr_web_item& it : items)
    structs.push_back({static_cast<int32_t>(it.members.size()), it.members.data()});
  kzr_param_array array = {static_cast<int32_t>(structs.size()), E_PARAM_STRUCT, structs.data()};
  kzr_oem_add_param_to_resp_object(req, module_id, param_id, &array);
}
