// The request parsers are not built yet: a frame handed to a parser is dropped.
#include "kzr_common/kzr_oem_log.h"
#include "kzr_main/kzr_oem_modules.h"

int kzr_oem_tn_json_data_parser(cmd_q_data* item) {
  kzr_free_cmd_q_data(item);
  return -1;
}

int kzr_oem_tn_web_data_parser(cmd_q_data* item) {
  kzr_free_cmd_q_data(item);
  return -1;
}
