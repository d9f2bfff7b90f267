// The web parameter helpers over the form-style tables: answers built from C values, request
// values read back as a handler reads them.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_main/kzr_oem_web_req.h"
#include "kzr_modules/network/kzr_nw.h"
#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/usim/kzr_usim.h"

namespace {

// A step's cmd_data as the parsers make it: user data leads to the request's msg_type.
struct fake_step {
  // The three members are linked by address (data to node to info), so a copied step would still
  // point into the original and would also release its JSON objects a second time. Build each step
  // in place.
  web_req_info info = {};
  web_data_q_data node = {};
  cmd_data data = {};
  // Without a request text, req_object stays null, which stands for a step that brought no
  // parameters.
  explicit fake_step(uint32_t msg_type, const char* request = nullptr) {
    info.hdr_tail[KZR_HDR_TAIL_MSG_TYPE] = msg_type;
    node.web_info = &info;
    data.user_data = &node;
    // json_tokener_parse gives null for text it cannot parse. The tables below therefore assert a
    // non-null req_object first, or a mistyped case would be tested as an empty request.
    if (request) data.req_object = json_tokener_parse(request);
  }
  ~fake_step() {
    // The step owns both objects, and json_object_put accepts null. Texts and handles that tests
    // read from the request are not released separately, so use them while the step is alive.
    json_object_put(data.req_object);
    json_object_put(data.resp_object);
  }
  // Gives an empty string when no answer object was ever created and "{}" when one exists without
  // members; tests below rely on the difference. The result is a copy, because json-c keeps the
  // printed text inside the object.
  std::string Answer() const {
    return data.resp_object
               ? json_object_to_json_string_ext(data.resp_object, JSON_C_TO_STRING_PLAIN)
               : "";
  }
};

TEST(WebParam, MsgTypeComesFromTheStepsRequest) {
  fake_step tn(E_TN_MSG_REQ), json(E_JSON_MSG_REQ);
  EXPECT_EQ(kzr_oem_get_web_msg_type(&tn.data), 3);
  EXPECT_EQ(kzr_oem_get_web_msg_type(&json.data), 0);
  // A null step gives 0, the same as a JSON request, so callers cannot tell the two apart by this
  // value.
  EXPECT_EQ(kzr_oem_get_web_msg_type(nullptr), 0);
}

TEST(WebParam, FormAnswerValuesByType) {
  fake_step s(E_TN_MSG_REQ);
  // Values are passed by address, so each variable has to have the width that the table gives its
  // parameter. 1 << 40 does not fit 32 bits and 1.5 is exact in binary, so a cut or rounded value
  // would show in the print.
  uint8_t flag = 7;
  uint64_t usage = 1ull << 40;
  float ecio = 1.5f;
  int32_t level = 3, unmapped = 9;
  // A null value for a text parameter is answered as an empty string; the member is not left out.
  kzr_oem_add_param_to_resp_object(&s.data, MODULE_SMS, 14, nullptr);
  kzr_oem_add_param_to_resp_object(&s.data, MODULE_SMS, 38, &flag);
  kzr_oem_add_param_to_resp_object(&s.data, MODULE_USAGE, 13, &usage);
  kzr_oem_add_param_to_resp_object(&s.data, MODULE_NETWORK, 42, &ecio);
  kzr_oem_add_param_to_resp_object(&s.data, MODULE_MISC, 0, &level);
  EXPECT_EQ(s.Answer(),
            R"({"sms_center_num":"","redirect_flag":7,"last_usage":1099511627776,"EcIo":1.5,)"
            R"("LogLevel":"KZR_OEM_LOG_ERROR"})");
  // Unknown parameters and modules without a table add nothing; the call still succeeds.
  kzr_oem_add_param_to_resp_object(&s.data, MODULE_SMS, 999, &flag);
  kzr_oem_add_param_to_resp_object(&s.data, MODULE_SOCK, 0, &flag);
  // An unmapped enumeration is answered as its number; a second value replaces the first.
  kzr_oem_add_param_to_resp_object(&s.data, MODULE_MISC, 0, &unmapped);
  // The ready object is passed as the handle itself, not as the address of a variable like the
  // values above, and the test does not put it afterwards.
  json_object* ready = json_tokener_parse(R"({"x":[1]})");
  kzr_oem_add_param_to_resp_object(&s.data, MODULE_SMS, 31, ready);
  EXPECT_EQ(s.Answer(),
            R"({"sms_center_num":"","redirect_flag":7,"last_usage":1099511627776,"EcIo":1.5,)"
            R"("LogLevel":9,"data":{"x":[1]}})");
}

TEST(WebParam, StructuresAndArraysNest) {
  fake_step s(E_TN_MSG_REQ);
  char number[] = "123", when[] = "t";
  // Each member pairs a parameter id with its value. Id 999 has no row in the table, so m1 counts
  // three members but its object shows two.
  kzr_param_struct_member m1[] = {{2, number}, {17, when}, {999, number}};
  kzr_param_struct_member m2[] = {{2, number}};
  kzr_param_struct rows[] = {{3, m1}, {1, m2}};
  // An array is a count, an element type and the elements. Rows may differ in their number of
  // members, as each brings its own count.
  kzr_param_array list = {2, E_PARAM_STRUCT, rows};
  kzr_oem_add_param_to_resp_object(&s.data, MODULE_SMS, 30, &list);
  EXPECT_EQ(s.Answer(), R"({"data":[{"sms_number":"123","sms_time":"t"},{"sms_number":"123"}]})");

  fake_step e(E_TN_MSG_REQ);
  // With a count of 0 the element pointer may be null, and the member is still answered, as an
  // empty list.
  kzr_param_array empty = {0, E_PARAM_ENUM, nullptr};
  kzr_oem_add_param_to_resp_object(&e.data, MODULE_SMS, 30, &empty);
  EXPECT_EQ(e.Answer(), R"({"data":[]})");
  int32_t one = 1;
  // The same element type with one element adds no member. The answer object has been created by
  // then, hence "{}" and not an empty string.
  kzr_param_array odd = {1, E_PARAM_ENUM, &one};
  fake_step o(E_TN_MSG_REQ);
  kzr_oem_add_param_to_resp_object(&o.data, MODULE_SMS, 30, &odd);
  EXPECT_EQ(o.Answer(), "{}");
}

TEST(WebParam, FormRequestValues) {
  // Form-style requests carry numbers as text, so "-12" and "2.25" have to be converted on the way
  // to their targets.
  fake_step s(E_TN_MSG_REQ,
              R"({"pin":"1234","LogLevel":"KZR_OEM_LOG_HIGH","Adsu":"x","popup_flag":"-12",)"
              R"("last_usage":"1099511627776","EcIo":"2.25","data":["7","8"]})");
  char* text = nullptr;
  int32_t n = -5;
  // The fourth argument takes texts, the fifth takes numbers, and the last is the element index, 0
  // for a plain member. The caller passes null for the target it does not want.
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&s.data, MODULE_USIM, 19, &text, nullptr, 0), 0);
  EXPECT_STREQ(text, "1234");
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&s.data, MODULE_MISC, 3, nullptr, &n, 0), 0);
  EXPECT_EQ(n, -12);
  // The text is looked up in the parameter's map, and the target gets the internal number, here 2.
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&s.data, MODULE_MISC, 0, nullptr, &n, 0), 0);
  EXPECT_EQ(n, 2);
  uint64_t usage = 0;
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&s.data, MODULE_USAGE, 13, nullptr, &usage, 0), 0);
  EXPECT_EQ(usage, 1ull << 40);
  float ecio = 0;
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&s.data, MODULE_NETWORK, 42, nullptr, &ecio, 0), 0);
  EXPECT_EQ(ecio, 2.25f);
  // List members are read element by element.
  char* item = nullptr;
  // Parameter 30 is the member "data". Its second element "8" is all digits, yet it is refused as
  // a number, while the list under parameter 2 below can be read by index.
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&s.data, MODULE_SMS, 30, nullptr, &n, 1), -1);
  fake_step l(E_TN_MSG_REQ, R"({"sms_number":["7","8"]})");
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&l.data, MODULE_SMS, 2, &item, nullptr, 1), 0);
  EXPECT_STREQ(item, "8");
  // Past the end of a list, or beyond the one value of a plain member: absent.
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&l.data, MODULE_SMS, 2, &item, nullptr, 2),
            KZR_WEB_ABSENT);
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&s.data, MODULE_USIM, 19, &item, nullptr, 1),
            KZR_WEB_ABSENT);
}

TEST(WebParam, FormRequestRefusals) {
  fake_step s(E_TN_MSG_REQ, R"({"LogLevel":"VERBOSE","popup_flag":"abc","pin":"1"})");
  char* text = nullptr;
  int32_t n = -5;
  // An enumeration outside its map comes back as text, and only then.
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&s.data, MODULE_MISC, 0, &text, &n, 0), 0);
  EXPECT_STREQ(text, "VERBOSE");
  EXPECT_EQ(n, -5);
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&s.data, MODULE_MISC, 0, nullptr, &n, 0), -1);
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&s.data, MODULE_MISC, 3, nullptr, &n, 0), -1);
  EXPECT_EQ(n, -5);  // letters are no number: refused, not read as 0
  // The target has to suit the parameter: "1" under the text parameter is not turned into a
  // number, and the next call shows a number parameter is not handed out as text.
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&s.data, MODULE_USIM, 19, nullptr, &n, 0), -1);
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&s.data, MODULE_MISC, 3, &text, nullptr, 0), -1);
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&s.data, MODULE_MISC, 1, &text, nullptr, 0),
            KZR_WEB_ABSENT);  // "Adsu" is not in the request
  // A module without a table is refused, not reported as absent; a call with no target at all is
  // refused too.
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&s.data, MODULE_SOCK, 0, &text, &n, 0), -1);
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&s.data, MODULE_MISC, 3, nullptr, nullptr, 0), -1);
  // The message type is checked before the value counts: "pin" is present here, but the type is
  // neither of the two request kinds.
  fake_step other(E_JSON_MSG_RSP, R"({"pin":"1"})");
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&other.data, MODULE_USIM, 19, &text, &n, 0), -1);
  // A step without any request object reads as absent, so the caller's default applies.
  fake_step none(E_TN_MSG_REQ);
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&none.data, MODULE_USIM, 19, &text, &n, 0),
            KZR_WEB_ABSENT);
}

// Values that are not numbers of the target's width are refused and leave the target as it was:
// a JSON object or list stored into an integer would overrun it, and a form-style text without
// digits would read as 0.
TEST(WebParam, WrongKindsForNumbersAreRefused) {
  // Many values sit just past a width. Cut to 32 bits, 4294967296 would read as 0 and -2147483649
  // as 2147483647; 256 would become 0 in 8 bits, and 65536 would become 0 in 16 bits. Others have
  // digits followed by something else, such as "12ab" or "25;reboot", and must not be read up to
  // the first bad character.
  struct Case {
    uint32_t msg_type;
    const char* request;
    int32_t module_id, param_id;
  } cases[] = {
      {E_JSON_MSG_REQ, R"({"State":{}})", MODULE_USIM, 4},
      {E_JSON_MSG_REQ, R"({"State":[{}]})", MODULE_USIM, 4},
      {E_JSON_MSG_REQ, R"({"UssdType":[[1]]})", MODULE_USIM, 24},
      {E_JSON_MSG_REQ, R"({"State":4294967296})", MODULE_USIM, 4},
      {E_JSON_MSG_REQ, R"({"State":-2147483649})", MODULE_USIM, 4},
      {E_JSON_MSG_REQ, R"({"State":true})", MODULE_USIM, 4},
      {E_JSON_MSG_REQ, R"({"State":null})", MODULE_USIM, 4},
      {E_JSON_MSG_REQ, R"({"State":1.5})", MODULE_USIM, 4},
      {E_JSON_MSG_REQ, R"({"LogLevel":{"a":1}})", MODULE_MISC, 0},
      {E_TN_MSG_REQ, R"({"state":"%zz"})", MODULE_USIM, 4},
      {E_TN_MSG_REQ, R"({"state":""})", MODULE_USIM, 4},
      {E_TN_MSG_REQ, R"({"state":"-"})", MODULE_USIM, 4},
      {E_TN_MSG_REQ, R"({"state":"99999999999"})", MODULE_USIM, 4},
      {E_TN_MSG_REQ, R"({"state":"25;reboot"})", MODULE_USIM, 4},
      {E_TN_MSG_REQ, R"({"state":"1;x"})", MODULE_USIM, 4},
      {E_TN_MSG_REQ, R"({"state":" 1"})", MODULE_USIM, 4},
      {E_TN_MSG_REQ, R"({"state":"+1"})", MODULE_USIM, 4},
      {E_TN_MSG_REQ, R"({"state":"1\u0000"})", MODULE_USIM, 4},
      {E_TN_MSG_REQ, R"({"state":"12ab"})", MODULE_USIM, 4},
      {E_JSON_MSG_REQ, R"({"State":"1"})", MODULE_USIM, 4},
      {E_JSON_MSG_REQ, R"({"MsisdnMark":256})", MODULE_USIM, USIM_PARAM_MSISDN_MARK},
      {E_JSON_MSG_REQ, R"({"MsisdnMark":-1})", MODULE_USIM, USIM_PARAM_MSISDN_MARK},
      {E_TN_MSG_REQ, R"({"nw_band_pre":"65536"})", MODULE_NETWORK, NW_PARAM_NETWORK_BAND},
      {E_TN_MSG_REQ, R"({"nw_band_pre":"-1"})", MODULE_NETWORK, NW_PARAM_NETWORK_BAND},
      {E_JSON_MSG_REQ, R"({"UlBytes":-1})", MODULE_USAGE, 11},
      {E_TN_MSG_REQ, R"({"EcIo":"2.5x"})", MODULE_NETWORK, 42},
      {E_TN_MSG_REQ, R"({"state":["x"]})", MODULE_USIM, 4},
      {E_TN_MSG_REQ, R"({"last_usage":"-1"})", MODULE_USAGE, 13},
      {E_TN_MSG_REQ, R"({"last_usage":"many"})", MODULE_USAGE, 13},
      {E_TN_MSG_REQ, R"({"EcIo":"x"})", MODULE_NETWORK, 42},
  };
  for (const Case& c : cases) {
    fake_step s(c.msg_type, c.request);
    ASSERT_NE(s.data.req_object, nullptr) << c.request;
    // The target is 64 bits wide and filled with a pattern, so a store of 1, 2, 4 or 8 bytes stays
    // inside the variable and still shows up in the comparison below.
    int64_t target = 0x5a5a5a5a5a5a5a5a;
    EXPECT_EQ(
        kzr_oem_get_param_from_req_object(&s.data, c.module_id, c.param_id, nullptr, &target, 0),
        -1)
        << c.request;
    EXPECT_EQ(target, 0x5a5a5a5a5a5a5a5a) << c.request;
    int32_t v = -5;
    // The typed reader fills an int32_t, so the 64-bit usage parameters and the float EcIo are
    // left out. The remaining requests must be refused by both readers.
    if (c.module_id != MODULE_USAGE && c.param_id != 42) {
      EXPECT_EQ(kzr_web_req_int(&s.data, c.module_id, c.param_id, &v), -1) << c.request;
      EXPECT_EQ(v, -5) << c.request;
    }
  }
  // A JSON integer for a float parameter arrives as that number.
  fake_step f(E_JSON_MSG_REQ, R"({"EcIo":3})");
  float ecio = 0;
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&f.data, MODULE_NETWORK, 42, nullptr, &ecio, 0), 0);
  EXPECT_EQ(ecio, 3.0f);
}

TEST(WebParam, JsonValuesFollowTheMembersKind) {
  // JSON requests use the same parameter ids as form-style ones but may name the member
  // differently: parameter 2 is "PhoneNumber" here and "sms_number" there.
  fake_step s(E_JSON_MSG_REQ,
              R"({"regist_state":2,"LogLevel":"KZR_OEM_LOG_HIGH","UlBytes":1099511627776,)"
              R"("SMSCenter":5,"ContactId":"abc","StoreFlag":true,"MaxCount":1.5,)"
              R"("PhoneNumber":[{"a":1},{"b":2},{"c":3}]})");
  int32_t n = -5;
  char* text = nullptr;
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&s.data, MODULE_NETWORK, 33, nullptr, &n, 0), 0);
  EXPECT_EQ(n, 1);  // web 2 is internal 1
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&s.data, MODULE_MISC, 0, nullptr, &n, 0), 0);
  EXPECT_EQ(n, 2);
  int64_t bytes = 0;
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&s.data, MODULE_USAGE, 11, nullptr, &bytes, 0), 0);
  EXPECT_EQ(bytes, 1ll << 40);
  // A number for a text parameter needs the number target, and the other way round.
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&s.data, MODULE_SMS, 14, &text, nullptr, 0), -1);
  // In a JSON request the value's own kind picks the target: SMSCenter is a text parameter, but
  // the 5 sent for it goes to the number target.
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&s.data, MODULE_SMS, 14, nullptr, &n, 0), 0);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&s.data, MODULE_SMS, 3, nullptr, &n, 0), -1);
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&s.data, MODULE_SMS, 3, &text, nullptr, 0), 0);
  EXPECT_STREQ(text, "abc");
  // Booleans and fractions are refused even when both targets are offered.
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&s.data, MODULE_SMS, 4, &text, &n, 0), -1);
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&s.data, MODULE_SMS, 8, &text, &n, 0), -1);
  // A list of objects gives each object's handle, then the out-of-range failure.
  for (uint8_t i = 0; i < 3; i++) {
    json_object* handle = nullptr;
    // The handle is written through the number argument, so the variable behind it must be a
    // pointer here and not an int32_t.
    EXPECT_EQ(kzr_oem_get_param_from_req_object(&s.data, MODULE_SMS, 2, nullptr, &handle, i), 0);
    EXPECT_TRUE(json_object_is_type(handle, json_type_object));
  }
  json_object* handle = nullptr;
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&s.data, MODULE_SMS, 2, nullptr, &handle, 3),
            KZR_WEB_ABSENT);

  // Three values that the maps do not hold: a number outside a number map, a number for a map of
  // texts, and a text for a number.
  fake_step e(E_JSON_MSG_REQ, R"({"regist_state":9,"LogLevel":3,"NetworkType":"x"})");
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&e.data, MODULE_NETWORK, 33, nullptr, &n, 0), 0);
  EXPECT_EQ(n, 9);  // unmapped numbers pass as they are
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&e.data, MODULE_MISC, 0, nullptr, &n, 0), 0);
  EXPECT_EQ(n, 3);  // a number for a text map is not found, and stored
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&e.data, MODULE_NETWORK, 1, nullptr, &n, 0), -1);
  EXPECT_EQ(kzr_oem_get_param_from_req_object(&e.data, MODULE_NETWORK, 1, &text, nullptr, 0), 0);
  EXPECT_STREQ(text, "x");
}

TEST(WebParam, JsonAnswerEnumerations) {
  fake_step s(E_JSON_MSG_REQ);
  // Answers run the maps the other way from requests: internal 1 goes out as web 2, 4 as its text,
  // and 77, which has no entry, as the plain number.
  int32_t state = 1, level = 4, unmapped = 77;
  kzr_oem_add_param_to_resp_object(&s.data, MODULE_NETWORK, 33, &state);
  kzr_oem_add_param_to_resp_object(&s.data, MODULE_MISC, 0, &level);
  kzr_oem_add_param_to_resp_object(&s.data, MODULE_NETWORK, 35, &unmapped);
  EXPECT_EQ(s.Answer(), R"({"regist_state":2,"LogLevel":"KZR_OEM_LOG_FATAL","NetworkMode":77})");
}

}  // namespace

namespace {

// Sets bit id % 32 of word id / 32, so id 27 is bit 27 of word 0 and id 40 would be bit 8 of word
// 1. There is no range check, so ids must lie within the mask.
void ask(cmd_data* d, std::initializer_list<int> ids) {
  for (int id : ids) d->param_mask[id / 32] |= 1u << (id % 32);
}

// The typed helpers write only what the step asks for, each member at its table's width.
TEST(WebParamTyped, AnswersOnlyTheMembersTheMaskAsks) {
  fake_step s(E_JSON_MSG_REQ);
  ask(&s.data, {2, 11, 27});
  kzr_web_answer_int(&s.data, MODULE_USIM, 2, 7);
  kzr_web_answer_int(&s.data, MODULE_USIM, 8, 1);  // not asked: nothing
  kzr_web_answer_text(&s.data, MODULE_USIM, 11, "23410");
  kzr_web_answer_text(&s.data, MODULE_USIM, 12, "secret");  // not asked
  kzr_web_answer_int(&s.data, MODULE_USIM, 27, 0x101);      // u8: cut to its width
  EXPECT_EQ(s.Answer(), R"({"SIMState":7,"PLMN":"23410","MsisdnMark":1})");
  // 26 is the neighbour of an asked id and guards against an off-by-one in the bit position. Ids
  // outside the mask count as not asked.
  EXPECT_TRUE(kzr_web_mask_has(&s.data, 27));
  EXPECT_FALSE(kzr_web_mask_has(&s.data, 26));
  for (int id : {-1, 128, 1000}) EXPECT_FALSE(kzr_web_mask_has(&s.data, id)) << id;
}

TEST(WebParamTyped, RefusesAMemberOfAnotherTypeOrWithoutARow) {
  fake_step s(E_JSON_MSG_REQ);
  // All three ids are asked for, so an empty answer comes from the table check and not from the
  // mask.
  ask(&s.data, {2, 11, 0});
  kzr_web_answer_text(&s.data, MODULE_USIM, 2, "7");  // a number in the table
  kzr_web_answer_int(&s.data, MODULE_USIM, 11, 7);    // a text in the table
  kzr_web_answer_int(&s.data, MODULE_USIM, 0, 7);     // no row
  // Not even an empty answer object is created when nothing is accepted.
  EXPECT_EQ(s.Answer(), "");
}

TEST(WebParamTyped, ReadsTextAndNumbersCheckedAgainstTheTable) {
  fake_step s(E_JSON_MSG_REQ, R"({"Pin":"1234","State":1,"MonthlyPlan":5})");
  EXPECT_STREQ(kzr_web_req_text(&s.data, MODULE_USIM, 19), "1234");
  int32_t v = -5;
  EXPECT_EQ(kzr_web_req_int(&s.data, MODULE_USIM, 4, &v), 0);
  EXPECT_EQ(v, 1);
  // Wrong types in the table's view, missing keys and unknown ids: refused, nothing written.
  v = -5;
  // This reader gives null both for a wrong type and for a missing key. Where the difference
  // matters, use kzr_web_req_str, which returns a code.
  EXPECT_EQ(kzr_web_req_text(&s.data, MODULE_USIM, 4), nullptr);            // a number parameter
  EXPECT_EQ(kzr_web_req_int(&s.data, MODULE_USIM, 19, &v), -1);             // a text parameter
  EXPECT_EQ(kzr_web_req_text(&s.data, MODULE_USIM, 22), nullptr);           // "Puk" missing
  EXPECT_EQ(kzr_web_req_int(&s.data, MODULE_USIM, 0, &v), KZR_WEB_ABSENT);  // no row
  // The width in the table decides, not the value: the 5 in the request would fit, but the
  // parameter is 64 bits wide.
  EXPECT_EQ(kzr_web_req_int(&s.data, MODULE_USAGE, 6, &v), -1);             // 64-bit: does not fit
  EXPECT_EQ(v, -5);
}

}  // namespace

namespace {

// The typed readers tell an absent parameter (the act's default applies) from one present but
// unreadable (refused), in both kinds of request.
TEST(WebParamContract, AbsentReadOrRefused) {
  // A member counts as present as soon as its key is there, so null and an empty list are refused
  // and do not fall back to the default. A value of -5 means that the target was not written.
  struct Case {
    uint32_t msg_type;
    const char* request;
    int rc;
    int32_t value;  // when read
  } cases[] = {
      {E_JSON_MSG_REQ, R"({})", KZR_WEB_ABSENT, -5},
      {E_JSON_MSG_REQ, R"({"State":1})", 0, 1},
      {E_JSON_MSG_REQ, R"({"State":"1"})", KZR_WEB_BAD, -5},
      {E_JSON_MSG_REQ, R"({"State":true})", KZR_WEB_BAD, -5},
      {E_JSON_MSG_REQ, R"({"State":{}})", KZR_WEB_BAD, -5},
      {E_JSON_MSG_REQ, R"({"State":[]})", KZR_WEB_BAD, -5},
      {E_JSON_MSG_REQ, R"({"State":[1]})", KZR_WEB_BAD, -5},
      {E_TN_MSG_REQ, R"({"state":["1"]})", KZR_WEB_BAD, -5},
      {E_JSON_MSG_REQ, R"({"State":null})", KZR_WEB_BAD, -5},
      {E_JSON_MSG_REQ, R"({"State":"1;x"})", KZR_WEB_BAD, -5},
      {E_TN_MSG_REQ, R"({})", KZR_WEB_ABSENT, -5},
      {E_TN_MSG_REQ, R"({"state":"1"})", 0, 1},
      {E_TN_MSG_REQ, R"({"state":"-7"})", 0, -7},
      {E_TN_MSG_REQ, R"({"state":"1;x"})", KZR_WEB_BAD, -5},
      {E_TN_MSG_REQ, R"({"state":""})", KZR_WEB_BAD, -5},
  };
  for (const Case& c : cases) {
    fake_step s(c.msg_type, c.request);
    int32_t v = -5;
    EXPECT_EQ(kzr_web_req_int(&s.data, MODULE_USIM, USIM_PARAM_STATE, &v), c.rc) << c.request;
    EXPECT_EQ(v, c.value) << c.request;
  }
}

// Texts are clean UTF-8: bad bytes, NULs and control characters are refused; only a message
// text keeps its tabs and line breaks.
TEST(WebParamContract, TextsAreCleanUtf8) {
  // Among the refused bytes are an overlong form (c0 af) and an encoded surrogate (ed a0 80), both
  // ill-formed although they look like multi-byte sequences. In the message text even the control
  // character U+0005 passes; NUL and broken bytes do not.
  struct Case {
    uint32_t msg_type;
    std::string request;  // JSON text of the parameter object
    int32_t module_id, param_id;
    int rc;
  } cases[] = {
      {E_JSON_MSG_REQ, R"({"Pin":"1234"})", MODULE_USIM, USIM_PARAM_PIN, 0},
      {E_JSON_MSG_REQ, "{\"Pin\":\"12\xff\xfe\"}", MODULE_USIM, USIM_PARAM_PIN, KZR_WEB_BAD},
      {E_JSON_MSG_REQ, "{\"Pin\":\"\xc0\xaf\"}", MODULE_USIM, USIM_PARAM_PIN, KZR_WEB_BAD},
      {E_JSON_MSG_REQ, "{\"Pin\":\"\xed\xa0\x80\"}", MODULE_USIM, USIM_PARAM_PIN, KZR_WEB_BAD},
      {E_JSON_MSG_REQ, R"({"Pin":"12\u0000"})", MODULE_USIM, USIM_PARAM_PIN, KZR_WEB_BAD},
      {E_JSON_MSG_REQ, R"({"Pin":"1\n2"})", MODULE_USIM, USIM_PARAM_PIN, KZR_WEB_BAD},
      {E_JSON_MSG_REQ, R"({"Pin":"1\u007f"})", MODULE_USIM, USIM_PARAM_PIN, KZR_WEB_BAD},
      {E_JSON_MSG_REQ, "{\"Pin\":\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"}", MODULE_USIM,
       USIM_PARAM_PIN, 0},
      {E_TN_MSG_REQ, "{\"pin\":\"\xff\xfenet\"}", MODULE_USIM, USIM_PARAM_PIN, KZR_WEB_BAD},
      {E_TN_MSG_REQ, R"({"pin":"a\tb"})", MODULE_USIM, USIM_PARAM_PIN, KZR_WEB_BAD},
      {E_JSON_MSG_REQ, R"({"SMSContent":"line 1\r\nline\t2"})", MODULE_SMS, SMS_PARAM_CONTENT, 0},
      {E_JSON_MSG_REQ, R"({"SMSContent":"a\u0005"})", MODULE_SMS, SMS_PARAM_CONTENT, 0},
      {E_JSON_MSG_REQ, R"({"SMSContent":"a\u0000"})", MODULE_SMS, SMS_PARAM_CONTENT, KZR_WEB_BAD},
      {E_JSON_MSG_REQ, "{\"SMSContent\":\"\xff\"}", MODULE_SMS, SMS_PARAM_CONTENT, KZR_WEB_BAD},
  };
  for (const Case& c : cases) {
    fake_step s(c.msg_type, c.request.c_str());
    ASSERT_NE(s.data.req_object, nullptr) << c.request;
    // A refused text must leave the pointer as it was, so a caller can set its default beforehand.
    // For accepted texts just the return code is checked.
    const char* text = "untouched";
    EXPECT_EQ(kzr_web_req_str(&s.data, c.module_id, c.param_id, &text), c.rc) << c.request;
    if (c.rc != 0) {
      EXPECT_STREQ(text, "untouched") << c.request;
    }
  }
}

// Members of an object item are read through the module's table by the JSON rules.
TEST(WebParamContract, ObjectItemMembers) {
  // The same item is read under both request kinds with equal results: the number 6 is a JSON
  // number even inside a form-style request, where plain members carry digits as text.
  for (uint32_t kind : {E_JSON_MSG_REQ, E_TN_MSG_REQ}) {
    fake_step s(kind,
                R"({"x":[{"private_ip":"10.0.0.2","fwding_protocol":6,"fwding_status":"1"}]})");
    json_object* item = nullptr;
    // The item is fetched with json-c directly, under a key chosen by the test. Neither call adds
    // a reference, so item belongs to the request and is not put.
    ASSERT_TRUE(json_object_object_get_ex(s.data.req_object, "x", &item));
    item = json_object_array_get_idx(item, 0);
    const char* ip = nullptr;
    int32_t proto = 0, status = -5;
    EXPECT_EQ(kzr_web_item_str(&s.data, item, MODULE_ROUTER, 24, &ip), 0) << kind;
    EXPECT_STREQ(ip, "10.0.0.2");
    EXPECT_EQ(kzr_web_item_int(&s.data, item, MODULE_ROUTER, 29, &proto), 0) << kind;
    EXPECT_EQ(proto, 6);
    // A member that the item does not hold is reported as absent, the same code as for a missing
    // plain parameter.
    EXPECT_EQ(kzr_web_item_int(&s.data, item, MODULE_ROUTER, 37, &status), KZR_WEB_ABSENT);
  }
}

// List elements: a list ends only where its elements do; an element that is present and not of
// the kind asked for is refused, wherever it stands. A single form-style value is a list of one.
TEST(WebParamContract, ListElements) {
  enum Kind { kText, kInt, kObject };
  // The kind selects the reader and its parameter, and index counts from 0. A null in the list is
  // refused and does not end it. A single text works as a list of one in JSON requests too, but a
  // single object under SMSList is refused. 2147483648 is one past the largest int32_t.
  struct Case {
    uint32_t msg_type;
    const char* request;
    Kind kind;
    int32_t index;
    int rc;
  } cases[] = {
      {E_JSON_MSG_REQ, R"({"PhoneNumber":["+336","+337"]})", kText, 1, 0},
      {E_JSON_MSG_REQ, R"({"PhoneNumber":["+336","+337"]})", kText, 2, KZR_WEB_ABSENT},
      {E_JSON_MSG_REQ, R"({})", kText, 0, KZR_WEB_ABSENT},
      {E_JSON_MSG_REQ, R"({"PhoneNumber":["+336",5]})", kText, 1, KZR_WEB_BAD},
      {E_JSON_MSG_REQ, R"({"PhoneNumber":["+336",null]})", kText, 1, KZR_WEB_BAD},
      {E_JSON_MSG_REQ, R"({"PhoneNumber":["+336",["+337"]]})", kText, 1, KZR_WEB_BAD},
      {E_JSON_MSG_REQ, R"({"PhoneNumber":["+336","+3\u00007"]})", kText, 1, KZR_WEB_BAD},
      {E_JSON_MSG_REQ, R"({"PhoneNumber":"+336"})", kText, 0, 0},
      {E_JSON_MSG_REQ, R"({"PhoneNumber":"+336"})", kText, 1, KZR_WEB_ABSENT},
      {E_JSON_MSG_REQ, R"({"PhoneNumber":{"a":"+336"}})", kText, 0, KZR_WEB_BAD},
      {E_JSON_MSG_REQ, R"({"SMSId":[1,2]})", kInt, 1, 0},
      {E_JSON_MSG_REQ, R"({"SMSId":[1,"2"]})", kInt, 1, KZR_WEB_BAD},
      {E_JSON_MSG_REQ, R"({"SMSId":[1,2147483648]})", kInt, 1, KZR_WEB_BAD},
      {E_JSON_MSG_REQ, R"({"SMSList":[{"a":1},{"b":2}]})", kObject, 1, 0},
      {E_JSON_MSG_REQ, R"({"SMSList":[{"a":1},"x"]})", kObject, 1, KZR_WEB_BAD},
      {E_JSON_MSG_REQ, R"({"SMSList":[{"a":1},[]]})", kObject, 1, KZR_WEB_BAD},
      {E_JSON_MSG_REQ, R"({"SMSList":{"a":1}})", kObject, 0, KZR_WEB_BAD},
      {E_TN_MSG_REQ, R"({"sms_number":["+336","+337"]})", kText, 1, 0},
      {E_TN_MSG_REQ, R"({"sms_number":"+336"})", kText, 0, 0},
      {E_TN_MSG_REQ, R"({"sms_number":["+336","a\u0000b"]})", kText, 1, KZR_WEB_BAD},
      {E_TN_MSG_REQ, R"({"sms_number":["+336",{"a":1}]})", kText, 1, KZR_WEB_BAD},
      {E_TN_MSG_REQ, R"({"sms_id":["1","2x"]})", kInt, 1, KZR_WEB_BAD},
      {E_TN_MSG_REQ, R"({"sms_id":["1","2"]})", kInt, 1, 0},
  };
  for (const Case& c : cases) {
    fake_step s(c.msg_type, c.request);
    ASSERT_NE(s.data.req_object, nullptr) << c.request;
    int rc = 0;
    if (c.kind == kText) {
      const char* text = nullptr;
      rc = kzr_web_elem_str(&s.data, MODULE_SMS, SMS_PARAM_NUMBER, c.index, &text);
      if (rc == 0) {
        EXPECT_NE(text, nullptr) << c.request;
      }
    } else if (c.kind == kInt) {
      int32_t v = -5;
      rc = kzr_web_elem_int(&s.data, MODULE_SMS, SMS_PARAM_SMS_ID, c.index, &v);
      if (rc == 0) {
        // The accepted number cases all read index 1 of a list of 1 and 2. A new accepted case
        // must also yield 2, or the expected value has to move into the table.
        EXPECT_EQ(v, 2) << c.request;
      }
    } else {
      json_object* item = nullptr;
      rc = kzr_web_elem_object(&s.data, MODULE_SMS, SMS_PARAM_LIST, c.index, &item);
      if (rc == 0) {
        EXPECT_TRUE(json_object_is_type(item, json_type_object)) << c.request;
      }
    }
    // The index is printed along with the request because some requests appear more than once with
    // different indexes.
    EXPECT_EQ(rc, c.rc) << c.request << " element " << c.index;
  }
}

}  // namespace
