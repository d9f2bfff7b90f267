// The misc module as shipped: nothing starts the maker's-service client, so its start data (the
// IMEI) cannot be read; the module still answers every request, with an error, and the daemon
// stays up.
#include <json-c/json.h>
#include <unistd.h>

#include "daemon.h"
#include "web_client.h"
#include "web_json.h"

namespace {

class Misc : public DaemonRoot {
 protected:
  std::string Call(uint32_t msg_type, const std::string& text) {
    return kzr_test_call(root_, msg_type, text);
  }
  std::string Json(const std::string& method, const std::string& params = "{}") {
    return Call(E_JSON_MSG_REQ, R"({"jsonrpc":"2.0","id":"1","method":")" + method +
                                    R"(","params":)" + params + "}");
  }
  static bool HasError(const std::string& text, const char* key) {
    json_object* o = json_tokener_parse(text.c_str());
    json_object* e = nullptr;
    bool has = o && json_object_object_get_ex(o, key, &e) && e &&
               std::string(json_object_get_string(e)) != "0";
    json_object_put(o);
    return has;
  }
};

TEST_F(Misc, WithoutTheImeiEveryRequestIsAnsweredWithAnError) {
  Start();
  ASSERT_TRUE(Eventually([this] {
    int fd = kzr_web_connect(root_);
    if (fd >= 0) close(fd);
    return fd >= 0;
  }));
  EXPECT_TRUE(HasError(Json("getLogLevel"), "error")) << Json("getLogLevel");
  EXPECT_TRUE(HasError(Json("setLogLevel", R"({"LogLevel":"KZR_OEM_LOG_HIGH"})"), "error"));
  EXPECT_TRUE(HasError(Json("getPopupFlag"), "error"));
  EXPECT_TRUE(HasError(Json("setPopupFlag", R"({"popup_flag":1})"), "error"));
  EXPECT_TRUE(HasError(Json("BuildJsonReqFile"), "error"));
  EXPECT_TRUE(HasError(Call(E_TN_MSG_REQ, "getLogLevel"), "error"));
  EXPECT_FALSE(Exists("/kzr-resource/resource/kzr_popup_flag"));
  EXPECT_FALSE(Exists("/json_config_file"));
  EXPECT_TRUE(Running());
}

}  // namespace
