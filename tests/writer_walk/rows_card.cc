// The memory card: sharing and files.
#include "kzr_common/kzr_oem_web_frame.h"
#include "walk_rows.h"

namespace walk {
namespace {
constexpr uint32_t J = E_JSON_MSG_REQ, F = E_TN_MSG_REQ;
}  // namespace

const Area kCard = {
    "Card",
    {},
    {},
    {
        {J, "SetSambaStatus"},
        {J, "SetFtpStatus"},
        {J, "SetUsbcardStatus"},
        {F, "setSambaStatus"},
        {F, "setFtpStatus"},
        {F, "setUsbcardStatus"},
        {F, "setSDShareState"},
        {F, "deleteFile"},
        {F, "setUploadFolder"},
        {F, "uploadSdcardFile"},
        {F, "checkFileExistsState"},
        {F, "downloadFile"},
        {F, "newFolder"},
    },
};

}  // namespace walk
