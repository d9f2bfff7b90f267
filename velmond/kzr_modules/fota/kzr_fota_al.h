// The firmware-update module's side of the update library: the records it keeps of the library's
// answers, the package files in the cache partition, and the host callbacks that sign the
// library's challenge with one of the device's keys.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "fwx_types.h"

// The device's signing keys are provisioning values, never built in: ten DSA private keys
// (1024-bit, DER as d2i_DSAPrivateKey reads them), each with a 32-bit id, and the key-set tag,
// in a file the daemon alone may read (mode 0600; any group or other access refuses it).
// Layout, little-endian, 4604 bytes:
//   10 x { u32 key id, u32 DER length (1 to 452), 452-byte slot holding the DER, zero-padded }
//   u32 key-set tag
constexpr const char* KZR_FOTA_KEY_FILE = "/usr/oem/fota_sign_keys.bin";
constexpr size_t KZR_FOTA_KEY_COUNT = 10;
constexpr size_t KZR_FOTA_KEY_SLOT = 452;
constexpr size_t KZR_FOTA_KEY_FILE_SIZE = KZR_FOTA_KEY_COUNT * (8 + KZR_FOTA_KEY_SLOT) + 4;
static_assert(KZR_FOTA_KEY_FILE_SIZE == 4604);

// The library's download directory and its package.
constexpr const char* KZR_FOTA_DOWNLOAD_DIR = "/cache/downloaded";

// The module's copies of the library's device description and session record. The session's
// pointers point into records the library keeps until the next version check or shutdown.
extern fwx_device_info fota_al_device_info;
extern session_info fota_al_session_info;

// 1 while the library is started, holds a device description and passed the version and session
// check; cleared by every successful shutdown.
extern std::atomic<uint8_t> fwx_ready;

// How long a version check, session resume or session delete may run before the library is shut
// down and the request fails (device time: KZR_TIME_SCALE shortens it).
constexpr uint32_t KZR_FOTA_REQUEST_TIMEOUT_MS = 10 * 60 * 1000;

// The library's connection protocol; tests on loopback use the configured ports.
extern tProtoclType fota_al_protocol;

// The library calls. 0 for success and -1 for failure unless said otherwise.
[[nodiscard]] int fota_al_init();
// The library's shutdown cannot fail (logged should it ever report otherwise); clears fwx_ready.
void fota_al_shutdown();
[[nodiscard]] int fota_al_create_device_info(const char* device_id, const char* com_ref,
                                             const char* version);
// Waits for the server: 1 a version is offered, 2 no software for this device, 5 the request
// ended otherwise (or timed out), -1 the request was refused.
[[nodiscard]] int fota_al_request_fileset_info();
[[nodiscard]] int fota_al_get_file_list();
[[nodiscard]] int fota_al_get_session_availability();
[[nodiscard]] int fota_al_request_session_resume();
[[nodiscard]] int fota_al_request_session_delete();
// 0, or the library's refusal status itself (1014 among them).
[[nodiscard]] int fota_al_request_download_start();
[[nodiscard]] int fota_al_get_request_completion_status();  // tenths of a percent
[[nodiscard]] int fota_al_get_request_status();
[[nodiscard]] int fota_al_downloaded_byte(unsigned* total, unsigned* downloaded);
float fota_al_download_speed();
[[nodiscard]] int fota_al_request_download_stop();
void fota_al_remove_log();
void fota_al_print_error_message(int code);
// With every downloaded file checked and "/cache/downloaded/update.zip" of 1000 bytes or more,
// moves it to "/cache/update.zip"; a failed check empties the download directory.
[[nodiscard]] int fota_al_get_file_content();

// The size of the first file of the kept file set into *out; 0, or -1 (nothing written) when the
// set holds no file.
[[nodiscard]] int fota_al_get_file_size(unsigned* out);
// The offered version into dst (len bytes, cleared first); 0, or -1 when there is no file set, it
// offers the running version, or its text does not fit dst.
[[nodiscard]] int fota_al_get_server_ver(char* dst, int len);
// Removes the download directory; 0 when it is absent or removed, else the failing call's result.
[[nodiscard]] int fota_al_clear_file_content_of_fota_cachefile();
// Logs the kept session record.
void print_session_detail();

// Index (0 to 9) of the key of the last signing; 0 before the first.
extern int32_t fota_al_key_index;

// A key index drawn from the system's CSPRNG (uniform over 0 to 9).
[[nodiscard]] int fota_al_random_key_index();

// Host callbacks 10, 20 and 30 of the library's table: 0 for success, 1 for failure.
// Signs the SHA-1 of the input with a randomly chosen key: the DER signature at the start of out,
// the rest of out_size bytes 0xFF. Refused (1) without a buffer, with a capacity below the key's
// largest signature, or without a readable key.
[[nodiscard]] int fota_al_sign_cb(tUInt8* out, tUInt32* out_len, tUInt32 out_size, const tUInt8* in,
                                  tUInt32 in_len);
// The id of the key of the last signing (the first key's before any).
[[nodiscard]] int fota_al_get_key_id_cb(tUInt8* out, tUInt32* out_len, tUInt32 out_size,
                                        const tUInt8* in, tUInt32 in_len);
// The key-set tag.
[[nodiscard]] int fota_al_get_key_tag_cb(tUInt8* out, tUInt32* out_len, tUInt32 out_size,
                                         const tUInt8* in, tUInt32 in_len);
