// Services whose messages are not modelled yet: their objects exist so that clients can find
// and start them, and the simulator answers every request with "not supported".
#pragma once

#include <cstdint>

#include "qmi_idl.h"

qmi_idl_service_object_type wms_get_service_object_internal_v01(int32_t idl_maj_version,
                                                                int32_t idl_min_version,
                                                                int32_t library_version);

constexpr uint32_t QMI_WMS_SERVICE_ID = 0x05;
