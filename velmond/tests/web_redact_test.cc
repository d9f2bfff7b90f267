// Secret values in request and answer traces: judged by the parameter tables, after decoding.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include "kzr_common/kzr_oem_web_frame.h"
#include "kzr_common/kzr_oem_web_redact.h"

namespace {

TEST(WebRedact, FormKeysAreJudgedAsTheParserDecodesThem) {
  struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"unlockPIN&pin=1234", "unlockPIN&pin=***"},
      {"unlockPIN&p%69n=1234", "unlockPIN&p%69n=***"},
      {"changePIN&new%70in=5678&oldpin=1234", "changePIN&new%70in=***&oldpin=***"},
      {"SendUSSD&Ussd%43ontent=*100%23&UssdType=1", "SendUSSD&Ussd%43ontent=***&UssdType=1"},
      {"unlockPUK&PUK=12345678&pin=", "unlockPUK&PUK=***&pin=***"},  // case is ignored
      {"setWifi&wpa_passphrase=secret&ssid=Home", "setWifi&wpa_passphrase=***&ssid=Home"},
      {"pin&state=1", "pin&state=1"},  // the method name is no key
      {"getSMSlist&page=1&%70%69%6e", "getSMSlist&page=1&%70%69%6e"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kzr_web_redact_text(E_TN_MSG_REQ, c.text), c.shown) << c.text;
}

TEST(WebRedact, JsonMembersAreJudgedAtEveryDepthByTheirKindsTable) {
  EXPECT_EQ(kzr_web_redact_text(E_JSON_MSG_REQ, R"({"method":"UnlockPuk","params":)"
                                                R"({"Puk":"12345678","NewPin":"1111","State":1}})"),
            R"({"method":"UnlockPuk","params":{"Puk":"***","NewPin":"***","State":1}})");
  EXPECT_EQ(kzr_web_redact_text(E_JSON_MSG_REQ,
                                R"({"ProfileList":[{"UserName":"u","Password":"p","APN":"a"}]})"),
            R"({"ProfileList":[{"UserName":"***","Password":"***","APN":"a"}]})");
  // "UssdContent" is a key of both tables; "sms_content" only of the form-style one.
  EXPECT_TRUE(kzr_web_key_is_secret(E_JSON_MSG_REQ, "UssdContent"));
  EXPECT_TRUE(kzr_web_key_is_secret(E_TN_MSG_REQ, "sms_content"));
  EXPECT_FALSE(kzr_web_key_is_secret(E_JSON_MSG_REQ, "sms_content"));
  EXPECT_FALSE(kzr_web_key_is_secret(E_JSON_MSG_REQ, "PinState"));  // no secret in it
  EXPECT_FALSE(kzr_web_key_is_secret(E_TN_MSG_REQ, nullptr));
  EXPECT_EQ(kzr_web_redact_text(E_JSON_MSG_REQ, "{broken"), "(7 bytes, not JSON)");
}

}  // namespace
