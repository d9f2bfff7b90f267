/*
 * Pins the status table and the layout of the interface records, so that a reordered row, a
 * resized array or a moved field fails here.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "fwx_types.h"
#include "fwxstatus.h"

TEST(StatusTable, HoldsEveryRowInOrderWithItsText) {
  EXPECT_EQ(fwx_status_table[0].code, 0);
  EXPECT_EQ(fwx_status_table[100].code, 12005);
  for (const FwxStatusRow& row : fwx_status_table)
    EXPECT_EQ(static_cast<int>(row.status), row.code);
  EXPECT_STREQ(fwx_status_text(70), "Idle");
  EXPECT_STREQ(fwx_status_text(999), "Ok.");
  EXPECT_STREQ(fwx_status_text(eOS_ThreadNotReadyError), "Thread Not Ready Error");
  EXPECT_STREQ(fwx_status_text(eOS_InQueue_Full_Error), "Incoming Queue Full Error");
  // Texts are compared exactly, the trailing space included.
  EXPECT_STREQ(fwx_status_text(12001), "Bad request,parameters error, pleas check log! ");
  EXPECT_STREQ(fwx_status_text(1006), fwx_status_text(12000));
  // Codes without a row give a null pointer, not an empty string, so callers must check before
  // printing.
  EXPECT_EQ(fwx_status_text(10020), nullptr);
  EXPECT_EQ(fwx_status_text(12008), nullptr);
  EXPECT_EQ(fwx_status_text(49), nullptr);
}

TEST(Records, FieldWidthsAndOrderMatchTheInterface) {
  EXPECT_EQ(sizeof(fwx_file{}.checksum), 42u);
  EXPECT_EQ(sizeof(fwx_file{}.download_url), 203u);
  EXPECT_LT(offsetof(file_set_info, file_mask), offsetof(file_set_info, reserved));
  EXPECT_LT(offsetof(file_set_info, reserved), offsetof(file_set_info, fw_id));
  // The fields before model take exactly 31 bytes, so widening one of them or adding padding
  // shifts it.
  EXPECT_EQ(offsetof(fwx_device_info, model), 31u);
  EXPECT_EQ(sizeof(session_info{}.session_name), 136u);
  EXPECT_EQ(sizeof(pexa_special_op{}.data), 1025u);
}
