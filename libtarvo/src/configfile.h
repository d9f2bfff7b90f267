// The library's configuration: text values under text keys, from built-in defaults, then the
// caller's options, then the lines of a configuration file.
#ifndef LIBTARVO_CONFIGFILE_H
#define LIBTARVO_CONFIGFILE_H

#include <string>

#include "fwx_types.h"

class ConfigFileImpl;

class ConfigFile {
 public:
  explicit ConfigFile(const fwx_options* options);
  ConfigFile(const ConfigFile&) = delete;
  ConfigFile& operator=(const ConfigFile&) = delete;
  virtual ~ConfigFile();

  virtual void SetDebugMode(bool on);
  // 1 when the file was read without a discarded line, else 0.
  virtual int Read(const std::string& file);
  virtual bool GetValue(const std::string& key, std::string& value) const;
  virtual bool GetValue(const std::string& key, int* value) const;
  virtual void SetValue(const std::string& key, const std::string& value);
  virtual const std::string& Name() const;

 private:
  ConfigFileImpl* _impl;
};

#endif  // LIBTARVO_CONFIGFILE_H
