// JSON-RPC requests to a daemon under a device root, for whole-program tests.
#pragma once

#include <json-c/json.h>
#include <unistd.h>

#include <string>

#include "web_client.h"

// How long a whole-program test waits for an answer: a module's start-up work on a loaded machine
// can hold a request for many seconds.
constexpr int KZR_TEST_ANSWER_MS = 60000;

// Sends one request of either kind on a new connection and returns the answer text ("" when
// none came within timeout_ms).
inline std::string kzr_test_call(const std::string& root, uint32_t msg_type,
                                 const std::string& text, int timeout_ms = KZR_TEST_ANSWER_MS) {
  int fd = kzr_web_connect(root);
  if (fd < 0) return "";
  kzr_web_answer answer;
  bool ok =
      kzr_web_send(fd, msg_type, text) == 0 && kzr_web_read_answer(fd, &answer, timeout_ms) == 0;
  close(fd);
  return ok ? answer.text : "";
}

// Sends one JSON-RPC request and returns the answer text ("" when none came).
inline std::string kzr_test_json(const std::string& root, const std::string& method,
                                 const std::string& params = "{}") {
  return kzr_test_call(
      root, E_JSON_MSG_REQ,
      R"({"jsonrpc":"2.0","id":"1","method":")" + method + R"(","params":)" + params + "}");
}

// A member of a JSON text by a path: "a", "a.b", or "a.0.b" for an array element; "<missing>"
// when absent.
inline std::string kzr_test_get(const std::string& text, const std::string& path) {
  json_object* obj = json_tokener_parse(text.c_str());
  json_object* v = obj;
  size_t start = 0;
  while (v && start <= path.size()) {
    size_t dot = path.find('.', start);
    std::string key =
        path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (json_object_is_type(v, json_type_array))
      v = !key.empty() && key.find_first_not_of("0123456789") == std::string::npos
              ? json_object_array_get_idx(v, std::stoul(key))
              : nullptr;
    else if (!json_object_object_get_ex(v, key.c_str(), &v))
      v = nullptr;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  std::string out = v ? json_object_get_string(v) : "<missing>";
  json_object_put(obj);
  return out;
}

// The "result" member of an answer as plain JSON text, or "error <code>".
inline std::string kzr_test_result(const std::string& text) {
  json_object* obj = json_tokener_parse(text.c_str());
  json_object *v = nullptr, *code = nullptr;
  std::string out = "<none>";
  if (json_object_object_get_ex(obj, "result", &v)) {
    out = json_object_to_json_string_ext(v, JSON_C_TO_STRING_PLAIN);
  } else if (json_object_object_get_ex(obj, "error", &v) &&
             json_object_object_get_ex(v, "code", &code)) {
    out = std::string("error ") + json_object_get_string(code);
  }
  json_object_put(obj);
  return out;
}
