// The Wi-Fi module's record: its publisher list and its subscriptions.
#include "kzr_common/kzr_oem_ind.h"
#include "kzr_modules/connection/kzr_conn_status.h"
#include "kzr_modules/usim/kzr_usim.h"
#include "kzr_modules/wlan/kzr_wifi.h"

namespace {

KZR_IND_LIST(wifi_publishers, MODULE_WIFI, KZR_WIFI_IND_COUNT);

// The restart travels as an indication so that a restart asked for on the timer's thread runs on
// the module's own thread, in order with its other work.
constexpr kzr_module_ind kInds[] = {
    {MODULE_WIFI, KZR_WIFI_RESTART_IND,
     [](ind_data* ind, void*) { return kzr_wifi_ind_config_restart_wifi_ind_handler(ind); }},
    {MODULE_USIM, KZR_USIM_COUNTRY_CODE_IND,
     [](ind_data* ind, void*) { return kzr_wifi_ind_usim_chg_countrycode_ind_handler(ind); }},
    {MODULE_CONNECTION, KZR_CONN_STATUS_IND,
     [](ind_data* ind, void*) { return kzr_wifi_ind_conn_status_ind_handler(ind); }},
};

kzr_oem_module wifi_module = {
    .name = "MODULE_WIFI",
    .module_id = MODULE_WIFI,
    .publishers = &wifi_publishers,
    .inds = kInds,
};

}  // namespace

int kzr_oem_wifi_early_init() { return kzr_oem_module_early_init(&wifi_module); }

int kzr_oem_wifi_init() { return kzr_oem_module_init(&wifi_module); }

const kzr_oem_module* kzr_wifi_module_record() { return &wifi_module; }
