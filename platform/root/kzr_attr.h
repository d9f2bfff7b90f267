// Kernel attributes (sysfs files) written as the kernel takes them: opening an attribute does not
// truncate it, and its one write replaces the value whole, so a write that fails leaves the value
// it had.
#pragma once

// Writes text to the attribute at the device path. On a PC the attribute is a plain file under the
// root, which plays that by writing the text beside it and renaming it over the value. 0, or -1
// with errno set and the value as it was.
[[nodiscard]] int kzr_attr_write(const char* device_path, const char* text);
