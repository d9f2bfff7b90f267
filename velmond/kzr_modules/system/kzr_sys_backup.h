// The settings backup file, restoring it, the factory reset and the modem's factory data.
//
// Backup file: the 24 bytes "VELORAN BACKUP FILE HEAD", N as u32 little-endian, N bytes of a gzip
// tar archive holding backup_dir/ and backup_dir/<base name> of each backed-up file or folder, then
// at most 52 bytes of modem data. Backup, restore and reset share their working paths and take one
// lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "kzr_modules/system/kzr_sys_al.h"
#include "kzr_modules/system/kzr_sys_api.h"

constexpr char KZR_SYS_BACKUP_MAGIC[] = "VELORAN BACKUP FILE HEAD";
constexpr size_t KZR_SYS_BACKUP_MAGIC_LEN = sizeof KZR_SYS_BACKUP_MAGIC - 1;
static_assert(KZR_SYS_BACKUP_MAGIC_LEN == 24);
// A settings archive is a few hundred KiB; anything larger is not one of ours.
constexpr uint32_t KZR_SYS_BACKUP_ARCHIVE_MAX = 16u << 20;
// Bytes of modem data a restore reads after the archive.
constexpr uint32_t KZR_SYS_BACKUP_MODEM_READ_MAX = 50;

constexpr const char* KZR_SYS_BACKUP_WEB_FILE =
    "/kzr-resource/resource/webrc/www/cfgbak/configure.bin";
constexpr const char* KZR_SYS_FACTORY_DATA_FILE = "/cache/backup_conf/factory_setting.bin";
constexpr const char* KZR_SYS_FORCE_MODE_FILE = "/kzr-resource/resource/force_mode";
// Beside the force-mode marker: the boot-time step finished what the markers asked for. Written
// before the markers are removed, it stands for them when a removal fails, so the work is not done
// again; it goes once no marker is left.
constexpr const char* KZR_SYS_BOOT_DONE_FILE = "/kzr-resource/resource/force_mode_done";
// A factory reset is to be finished at this start: its marker there, no update's flag, and no
// record that the boot-time step finished it.
[[nodiscard]] bool kzr_sys_reset_pending();

// The part of path after its last "/" (path itself without one); NULL, logged, for a NULL or
// empty path or one that ends in "/".
const char* get_file_name(const char* path);

// True for a device path the settings consist of: a backed-up or reset file or folder, a path
// inside such a folder, the web pages' first-run state. What a restore or reset seals.
[[nodiscard]] bool kzr_sys_settings_file(const char* path);

// Checks the backup file at the device path and applies it: listed files and folders the archive
// holds are replaced (a folder whole), the database is restored keeping this device's Wi-Fi MAC
// address (except from the update backup), the network settings are applied again. Nothing
// changes unless the whole file and every member check out (what the archive unpacks to is
// bounded, the database is the settings library's own kind with values its setters take), and
// database and files are replaced together: when one step fails, everything replaced is put back.
// The settings are sealed from its first step, and stay so once replaced. 0 on success.
[[nodiscard]] int kzr_sys_restore_process(const char* path);
// Factory reset: the force-mode marker written, the URL filter back to its placeholder, network
// selection automatic, settings files and database removed. 0 on success. The settings are sealed
// from its first step. A reset refused before the settings go (either write refused) changes
// nothing and opens them again; from their removal on they stay sealed, and the reboot must follow
// whatever fails after. A removal that fails is finished by the
// next start (kzr_sys_reset_recover).
[[nodiscard]] int kzr_sys_reset_process();
// Saves the modem's factory data for the next factory reset; 0 also when the modem keeps none.
[[nodiscard]] int kzr_sys_backup_q6_factory_data();

// Reads a backup file from its start: checks the head, takes the archive (N bounded, a short file
// refused) and at most 50 following bytes into *modem. 0, or -1 logged.
[[nodiscard]] int kzr_sys_backup_read(FILE* file, std::string* archive,
                                      kzr_sys_modem_backup_data* modem);
// Unpacks an archive into the host directory work_dir, which must be private and empty: every
// member is listed and checked from its header before one is written (only plain files and
// folders, within the bounds of a listed folder), and only backup_dir/, regular files of the
// backup's base names and, under the base name of a backed-up folder, plain files and folders are
// accepted; no links, no "..", no other names. On success the members are in work_dir/backup_dir
// and 0 is returned; otherwise -1.
[[nodiscard]] int kzr_sys_backup_unpack(const std::string& archive, const std::string& work_dir);
