// The network and the SIM: search, registration, PIN, USSD.
#include "walk_rows.h"

namespace walk {
namespace {
// Why a full device refuses none of a row's writes.
constexpr const char* kPinInCard = "the PIN's use is kept by the card, on no disk of the device";
// Carried by the four USSD rows, a SendUSSD and a SetUSSDEnd of each request kind. Those rows are
// filled in by position and this text comes last, so the fields before it must be written out even
// when they are 0, empty or null; leaving one out would move the text into the field before its
// own. The PIN rows that end in kPinInCard depend on the same order.
constexpr const char* kUssdSession =
    "a USSD dialogue is a session with the network: nothing is kept";
}  // namespace
namespace {
// The card as it comes up when its PIN is asked for, and as it is once the PIN was entered wrong
// three times.
constexpr Request kPinAsked = {
    kModemCtl, "", R"({"cmd":"set","state":{"uim":{"pin1":{"enabled":true,"verified":false}}}})"};
// The blocked state is set in one step, with no wrong PIN entered: the PIN is enabled, not
// verified and has 0 retries left. kPinAsked differs only in saying nothing of the retries, so
// there the PIN itself can still unlock the card. The first row of the PUK group needs the block,
// since it expects UnlockPuk to bring SIMState to 7; the second row then runs on a card whose PIN
// has already been replaced by 1111.
constexpr Request kPukAsked = {
    kModemCtl, "",
    R"({"cmd":"set","state":{"uim":{"pin1":{"enabled":true,"verified":false,"retries":0}}}})"};
// The network asks the device for an answer: a dialogue that a cancel can end even when the
// walk's own USSD request was refused.
constexpr Request kNetworkAsks = {kModemCtl, "",
                                  R"({"cmd":"ussd","text":"Reply 1 or 2","action_required":true})"};
}  // namespace

// Rows within a group build on each other, so their order matters. Both PIN groups start with a
// card that asks for PIN 1234, and the unlock comes first. In the first, changePIN makes it 4321
// and switchPIN must then give 4321; in the second, setPINAutoValidate still gives 1234 because
// ChangePinCode sets 8765 only after it, and ChangePinState gives 8765. Rows that expect a new PIN
// value read it from kModemState. SetUSSDEnd follows SendUSSD to close the dialogue. The scan and
// registration entries have no expected value, as their answer comes before the modem's outcome.
const Area kNetwork = {
    "Network",
    {
        {"PinAsked",
         {
             {{J, "UnlockPin", R"({"Pin":"1234"})"},
              "GetSimStatus",
              "result.SIMState",
              "7",
              kModem,
              "uim"},
             {{F, "changePIN", "&oldpin=1234&newpin=4321"},
              kModemState,
              "state.uim.pin1.value",
              "4321",
              kModem,
              "uim"},
             {{F, "switchPIN", "&state=0&pin=4321"},
              "getSimcardInfo",
              "pin_state",
              "3",
              kModem,
              "uim",
              0,
              "",
              nullptr,
              nullptr,
              nullptr,
              kPinInCard},
             {{J, "SetNetworkSettings", R"({"NetworkMode":3})"},
              "GetNetworkSettings",
              "result.NetworkMode",
              "3",
              kModem,
              "nas"},
             {{J, "SendUSSD", R"({"UssdType":1,"UssdContent":"*100#"})"},
              "GetUSSDSendResult",
              "result.UssdContent",
              "Balance: 5.00",
              kModem,
              "voice",
              0,
              "",
              "",
              nullptr,
              nullptr,
              kUssdSession},
             {{F, "SetUSSDEnd", ""},
              "GetUSSDSendResult",
              "SendState",
              "0",
              kModem,
              "voice",
              0,
              "",
              "0",
              nullptr,
              nullptr,
              kUssdSession},
         },
         {kPinAsked, kNetworkAsks}},
        {"PinAskedForm",
         {
             {{F, "unlockPIN", "&pin=1234"}, "getSimcardInfo", "sim_state", "7", kModem, "uim"},
             {{F, "setPINAutoValidate", "&state=1&pin=1234"},
              "getPINAutoValidate",
              "state",
              "1",
              kModem,
              "uim"},
             {{J, "ChangePinCode", R"({"CurrentPin":"1234","NewPin":"8765"})"},
              kModemState,
              "state.uim.pin1.value",
              "8765",
              kModem,
              "uim"},
             {{J, "ChangePinState", R"({"State":0,"Pin":"8765"})"},
              "GetSimStatus",
              "result.PinState",
              "3",
              kModem,
              "uim",
              0,
              "",
              nullptr,
              nullptr,
              nullptr,
              kPinInCard},
             // The form names a network mode by its mask of radio technologies: 24 UMTS and LTE.
             {{F, "setNetworkInfo", "&nw_mode=24"},
              "getNetworkInfo",
              "nw_mode",
              "24",
              kModem,
              "nas"},
             {{F, "SendUSSD", "&UssdType=1&UssdContent=*123#"},
              "GetUSSDSendResult",
              "UssdContent",
              "1 Data 2 Voice",
              kModem,
              "voice",
              0,
              "",
              "",
              nullptr,
              nullptr,
              kUssdSession},
             {{J, "SetUSSDEnd", "{}"},
              "GetUSSDSendResult",
              "result.SendState",
              "0",
              kModem,
              "voice",
              0,
              "",
              "0",
              nullptr,
              nullptr,
              kUssdSession},
         },
         {kPinAsked, kNetworkAsks}},
        {"PukAsked",
         {
             {{J, "UnlockPuk", R"({"Puk":"12345678","NewPin":"1111"})"},
              "GetSimStatus",
              "result.SIMState",
              "7",
              kModem,
              "uim"},
             // The PUK sets a new PIN whenever it is given, the PIN blocked or not.
             {{F, "unlockPUK", "&puk=12345678&newpin=2222"},
              kModemState,
              "state.uim.pin1.value",
              "2222",
              kModem,
              "uim"},
         },
         {kPukAsked}},
    },
    {
        {J, "SearchNetwork",
         "answers success once the scan is asked for: a scan the modem refuses shows as "
         "SearchState 3; the list lives in memory only"},
        {F, "setNetworkSelect",
         "answers success once the scan is asked for: a scan the modem refuses shows as "
         "SearchState 3; the list lives in memory only"},
        {J, "SearchNetworkResult",
         "reads the scan list; its only change is the search state answered once, in memory"},
        {J, "RegisterNetwork",
         "answers success once the registration is asked for: the modem's outcome is polled "
         "through GetNetworkRegisterState; nothing is stored"},
        {F, "setNetworkRegister",
         "answers success once the registration is asked for: the modem's outcome is polled "
         "through getNetworkRegisterResult; nothing is stored"},
    },
    {},
};

}  // namespace walk
