// SMS.
#include "walk_rows.h"

// SMSC, then an SMS-DELIVER from +33612345678 with the GSM text "hello".
#define SMS_HELLO "07913306091093F0040B913316325476F800004230500100008005E8329BFD06"
// The same from +33612345778 and from +33612345878.
#define SMS_HELLO_B "07913306091093F0040B913316325477F800004230500100008005E8329BFD06"
#define SMS_HELLO_C "07913306091093F0040B913316325478F800004230500100008005E8329BFD06"
// A delivery report (message delivered) for the message sent to +33612345678 with TP-MR 5, and a
// later one for it.
#define SMS_REPORT "06050B913316325476F8425060011121004250600111220000"
#define SMS_REPORT_NEXT "06050B913316325476F8425060011131004250600111320000"
// That message, sent before its reports come: the network numbers it 5, and the job's end is told
// once it is marked sent.
#define SEND_REPORTED                                                                  \
  {kModemCtl, "", R"({"cmd":"sms_send_reply","reply":"ok","tp_mr":5})"},               \
      {J, "SendSMS",                                                                   \
       R"({"PhoneNumber":["+33612345678"],"SMSContent":"walk reported","SMSId":-1})"}, \
  {                                                                                    \
    kAwait, "GetSendSMSResult", "result.SendStatus=2"                                  \
  }
// A message sent to +33612345778, numbered 6 by the network, and a delivery report for it.
#define SEND_REPORTED_B                                                                  \
  {kModemCtl, "", R"({"cmd":"sms_send_reply","reply":"ok","tp_mr":6})"},                 \
      {J, "SendSMS",                                                                     \
       R"({"PhoneNumber":["+33612345778"],"SMSContent":"walk reported b","SMSId":-1})"}, \
  {                                                                                      \
    kAwait, "GetSendSMSResult", "result.SendStatus=2"                                    \
  }
#define SMS_REPORT_B "06060B913316325477F8425060011141004250600111420000"
// A delivery report handed over by the modem.
#define REPORTED(pdu) \
  { kModemCtl, "", R"({"cmd":"sms_deliver","route":"transfer","pdu":")" pdu R"("})" }
// A message the modem receives into a store ("nv" or "uim") with a tag (1 unread, 0 read).
#define DELIVER(storage, tag, pdu)                                                                 \
  {                                                                                                \
    kModemCtl, "",                                                                                 \
        R"({"cmd":"sms_deliver","storage":")" storage R"(","tag":)" #tag R"(,"pdu":")" pdu R"("})" \
  }

namespace walk {
namespace {
// Why a full device refuses none of a row's writes.
constexpr const char* kInModem =
    "messages are kept in the modem's stores, on no disk of the device";
}  // namespace

const Area kSms = {
    "Sms",
    {
        // The settings methods run one act per setting; each row changes one setting and
        // gives the others their current values (the shipped defaults and the simulator's
        // service centre).
        {"Settings",
         {
             // Only the validity period changes, and only in the database: the other acts store
             // and apply what is there. Its acts answer one by one, so a refused modem step
             // beside a stored validity would answer an error after a change; that condition is
             // not walked here.
             {{F, "setSMSSetting",
               "&sms_center_num=33609001390&store_flag=1&sms_is_report=0&sms_validity_"
               "period=1"},
              "getSMSStoreState",
              "sms_validity_period",
              "1",
              kStoreOnly},
             {{J, "SetSMSSettings",
               R"({"SMSCenter":"+33609001390","StoreFlag":0,"SMSReportFlag":0})"},
              "GetSMSSettings",
              "result.StoreFlag",
              "0",
              kModem,
              "wms"},
             {{J, "setSMSAutoRedirectSetting",
               R"({"redirect_flag":1,"redirect_number":"+33611112222"})"},
              "getSMSAutoRedirectSetting",
              "result.redirect_flag",
              "1",
              kStoreOnly},
             {{F, "setSMSAutoRedirectSetting", "&redirect_flag=1&redirect_number=33633334444"},
              "getSMSAutoRedirectSetting",
              "redirect_number",
              "33633334444",
              kStoreOnly},
         }},
        // The modem's device store holds an unread message (id 65537), two read ones (65538,
        // 65539) and one sent (65540), the SIM store one read message, the report file two
        // delivery reports on the sent one (report ids 131074 and 131075). Each new message takes
        // the device store's lowest free slot, so the rows that add come before the rows that
        // delete, and each row reads its own message by its id.
        {"Messages",
         {
             {{F, "setSMSRead", "&sms_id=65537"},
              "getSMSStoreState",
              "sms_new_count",
              "0",
              kModem,
              "wms",
              0,
              "",
              nullptr,
              nullptr,
              nullptr,
              kInModem},
             {{J, "SaveSMS",
               R"({"PhoneNumber":["+33611110009"],"SMSContent":"walk draft","SMSId":-1})"},
              "GetSingleSMS",
              "result.SMSContent",
              "walk draft",
              kModem,
              "wms",
              0,
              R"({"SMSId":65541})",
              nullptr,
              nullptr,
              nullptr,
              kInModem},
             {{F, "saveSMS",
               "&action_type=save&sms_number=33611110008&sms_content=walkformdraft&sms_id=-1"},
              "getSingleSMS",
              "sms_content",
              "walkformdraft",
              kModem,
              "wms",
              0,
              "&sms_id=65542",
              nullptr,
              nullptr,
              nullptr,
              kInModem},
             {{J, "SendSMS",
               R"({"PhoneNumber":["+33611110007"],"SMSContent":"walk sent","SMSId":-1})"},
              "GetSingleSMS",
              "result.SMSContent",
              "walk sent",
              kModem,
              "wms",
              0,
              R"({"SMSId":65543})",
              nullptr,
              nullptr,
              nullptr,
              kInModem},
             // The message shows as sent once the modem took it.
             {{F, "sendSMS",
               "&action_type=send&sms_number=33611110006&sms_content=walkformsent&sms_id=-1"},
              "getSingleSMS",
              "sms_tag",
              "2",
              kModem,
              "wms",
              0,
              "&sms_id=65544",
              nullptr,
              nullptr,
              nullptr,
              kInModem},
             {{J, "ImportSmsToDevice", "{}"},
              "GetSingleSMS",
              "result.SMSContent",
              "hello",
              kModem,
              "wms",
              0,
              R"({"SMSId":65545})",
              nullptr,
              nullptr,
              nullptr,
              kInModem},
             {{J, "DeleteSMS", R"({"DelFlag":2,"SMSId":65538})"},
              "GetSingleSMS",
              "error.code",
              "061101",
              kModem,
              "wms",
              0,
              R"({"SMSId":65538})",
              nullptr,
              nullptr,
              nullptr,
              kInModem},
             {{F, "deleteSMS", "&sms_id=65539"},
              "getSingleSMS",
              "error",
              "1",
              kModem,
              "wms",
              0,
              "&sms_id=65539",
              nullptr,
              nullptr,
              nullptr,
              kInModem},
             // One report of two goes, so the report file is written again without it.
             {{F, "deleteSMSReport", "&report_id=131074"},
              "getSMSReportPageInfo",
              "curr_sms_count",
              "1",
              kStoreOnly},
         },
         {
             DELIVER("nv", 1, SMS_HELLO),
             DELIVER("nv", 0, SMS_HELLO),
             DELIVER("nv", 0, SMS_HELLO),
             DELIVER("uim", 0, SMS_HELLO),
             SEND_REPORTED,
             REPORTED(SMS_REPORT),
             REPORTED(SMS_REPORT_NEXT),
         }},
        // Two conversations of a sent message each, with the reports on it: A (contact 1, its
        // reports 131075 and 131076) and B (contact 2, its report 131074, the first in the report
        // file). The rows read the reports, by ids the report file keeps; a load, the card's
        // return among them, numbers the conversations again. A refused delete leaves the report
        // file as it was, its records in their order and as they read.
        {"Conversations",
         {
             {.set = {J, "DeleteSMS", R"({"DelFlag":2,"SMSId":131076,"sms_report":1})"},
              .get = "getSMSReportlist",
              .member = "data.report_id=131076.report_id",
              .changed = "<missing>",
              .apply = kStoreOnly,
              .get_kind = F,
              .get_params = "&pageNum=1"},
             // Reading a report removes it.
             {.set = {F, "getSingleSMSReport", "&report_id=131075"},
              .get = "getSMSReportlist",
              .member = "data.report_id=131075.report_id",
              .changed = "<missing>",
              .apply = kStoreOnly,
              .get_params = "&pageNum=1"},
             // The sent message goes from the modem, the report from its file.
             {.set = {J, "DeleteSMS", R"({"DelFlag":1,"ContactId":2})"},
              .get = "getSMSReportlist",
              .member = "data.report_id=131074.report_id",
              .changed = "<missing>",
              .apply = kModem,
              .service = "wms",
              .get_kind = F,
              .get_params = "&pageNum=1"},
         },
         {
             SEND_REPORTED,
             SEND_REPORTED_B,
             REPORTED(SMS_REPORT_B),
             REPORTED(SMS_REPORT),
             REPORTED(SMS_REPORT_NEXT),
         }},
        // Showing a message marks it read, in the modem and in the daemon's lists. Three unread
        // messages (65537 to 65539) from three numbers, one conversation each; each row shows
        // one, and its conversation's unread count reads the mark.
        {"Reading",
         {
             {{J, "GetSingleSMS", R"({"SMSId":65537})"},
              "GetSMSContactList",
              "result.SMSContactList.SMSId=65537.UnreadCount",
              "0",
              kModem,
              "wms",
              0,
              R"({"Page":0})",
              nullptr,
              nullptr,
              nullptr,
              kInModem},
             // The form kind has no conversation list: the modem's tag reads the mark. Its answer
             // shows the message with the tag it keeps: 0 once marked read.
             {{F, "getSingleSMS", "&sms_id=65538"},
              kModemState,
              "state.wms.stores.nv.messages.1.tag",
              "0",
              kModem,
              "wms",
              0,
              "",
              nullptr,
              "sms_tag",
              nullptr,
              kInModem},
             {{J, "GetSMSContentList", R"({"ContactId":3,"Page":0})"},
              "GetSMSContactList",
              "result.SMSContactList.SMSId=65539.UnreadCount",
              "0",
              kModem,
              "wms",
              0,
              R"({"Page":0})",
              nullptr,
              nullptr,
              nullptr,
              kInModem},
         },
         {
             DELIVER("nv", 1, SMS_HELLO),
             DELIVER("nv", 1, SMS_HELLO_B),
             DELIVER("nv", 1, SMS_HELLO_C),
         }},
    },
    {
        {F, "setSMSRedirectInit", "changes nothing: the act answers success and keeps no state"},
    },
    {},
    {&kSmsLoading},
};

}  // namespace walk
