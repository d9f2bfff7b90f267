// Software watchdog: its thread pings the watched module threads once a second and records those
// that stay silent. The threads mark their rows through the framework (kzr_soft_dog_response).
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_framework.h"

constexpr const char* KZR_SOFT_DOG_FILE = "/data/velmond_softdog.txt";
constexpr long KZR_SOFT_DOG_FILE_MAX = 102400;

[[nodiscard]] int kzr_oem_send_softdog_signal(uint32_t module_id);
void kzr_oem_soft_dog_record();
void kzr_oem_soft_dog_notify();
void kzr_oem_soft_dog_file_init();
void kzr_oem_soft_dog_file_write(const char* text);
[[nodiscard]] int kzr_oem_soft_dog_init();
