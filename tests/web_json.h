// JSON-RPC requests to a daemon under a device root, for whole-program tests.
#pragma once

#include <json-c/json.h>
#include <unistd.h>

#include <string>

#include "web_client.h"

// Sends one JSON-RPC request and returns the answer text ("" when none came).
inline std::string kzr_test_json(const std::string& root, const std::string& method,
                                 const std::string& params = "{}") {
  int fd = kzr_web_connect(root);
  if (fd < 0) return "";
  kzr_web_answer answer;
  bool ok = kzr_web_send(fd, E_JSON_MSG_REQ,
                         R"({"jsonrpc":"2.0","id":"1","method":")" + method + R"(","params":)" +
                             params + "}") == 0 &&
            kzr_web_read_answer(fd, &answer, 10000) == 0;
  close(fd);
  return ok ? answer.text : "";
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
