// Software watchdog: module threads put their thread-table row under watch and answer pings; the
// watchdog's own thread pings once a second and records threads that stay silent.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_framework.h"

constexpr const char* KZR_SOFT_DOG_FILE = "/data/velmond_softdog.txt";
constexpr long KZR_SOFT_DOG_FILE_MAX = 102400;

void kzr_soft_dog_register_monitor(kzr_thread_base* row);
void kzr_soft_dog_response(kzr_thread_base* row);
int kzr_oem_send_softdog_signal(uint32_t module_id);
void kzr_oem_soft_dog_record();
void kzr_oem_soft_dog_notify();
void kzr_oem_soft_dog_file_init();
void kzr_oem_soft_dog_file_write(const char* text);
int kzr_oem_soft_dog_init();
