// The device root: every device path the programs name ("/data/velmond.log", "/dev/mtd3", …)
// lives under $KZR_ROOT on a PC and at itself on the device (KZR_ROOT unset or empty).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The root directory without a trailing slash; empty on the device.
std::string kzr_root_dir();

// Host path of a device path. Relative paths are returned unchanged.
std::string kzr_root_path(std::string_view device_path);

// The same into a fixed buffer: 0, or -1 when it does not fit (buf then holds "").
[[nodiscard]] int kzr_root_path_buf(char* buf, size_t size, const char* device_path);
