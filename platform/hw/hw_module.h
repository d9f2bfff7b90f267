// Hardware modules found by name: a module record whose methods open a device. On a PC the
// modules are stand-ins over sysfs-style files under the device root.
#pragma once

struct hw_module_t;
struct hw_device_t;

struct hw_module_methods_t {
  // Opens the module's device; negative on failure.
  int (*open)(const hw_module_t* module, const char* id, hw_device_t** device);
};

struct hw_module_t {
  const char* id;
  const char* name;
  hw_module_methods_t* methods;
};

// The head every device record starts with.
struct hw_device_t {
  const hw_module_t* module;
  int (*close)(hw_device_t* device);
};

// Finds the module with that id; 0 with *module set, negative when there is none.
[[nodiscard]] int hw_get_module(const char* id, const hw_module_t** module);
