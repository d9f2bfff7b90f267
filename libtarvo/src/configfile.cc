#include "configfile.h"

#include <cstdio>
#include <iterator>
#include <map>
#include <memory>

#include "configscanner.h"
#include "mymutex.h"
#include "strtables.h"

namespace {

struct Default {
  const char* key;
  const char* value;
};

// Built-in defaults, in the order the constructor sets them.
const Default kDefaults[] = {
    {"SessionRepository", "downloaded"},
    {"LogFile", "fwxdll.log"},
    {"ReferenceFile", "reference.db"},
    {"SUMaster",
     "master1.tarvo-update.net;master2.tarvo-update.net;master3.tarvo-update.net;"
     "master4.tarvo-update.net;master5.tarvo-update.net;master6.tarvo-update.net;"
     "master7.tarvo-update.net"},
    {"ReporInfoName",
     "root_flag=rtd;connect_type=chnl;check_type=cktp;sdcard_upgrade=sdtd;test_device=cktd;"},
    {"SUMServicePort", "80"},
    {"SUDHServicePort", "80"},
    {"PROXY", "proxy.tarvo-update.net"},
    {"PROXYPort", "8080"},
    {"Debug", "1"},
    {"Log", "1"},
    {"FifoStatsPath", "/tmp/pexa_stats"},
    {"MaxDownloadThread", "20"},
    {"SUDH2ThreadMultiplier", "1"},
    {"MaxRequestChunkNum", "50"},
    {"Auto_Delete_On_Read", "0"},
    {"Authorization_Key", ""},
    {"SessionBackupFile", "downloaded/session_backup.txt"},
    // The challenge keys and the key table (keys_provision); without the file there is no key.
    {"KeyProvisioningFile", "fwxkeys.bin"},
    // What the update master validates signed requests with; it was built into the library.
    {"Validation_Constant", _vd_key},
    // TLS of the update connections: the trust store, the client key and its password.
    {"TlsCaFile", "ca.pem"},
    {"TlsKeyFile", "key.pem"},
    {"TlsKeyPassword", "570318642"},
};
static_assert(std::size(kDefaults) == 23);

// Keeps the error messages and traces of concurrent reads from mixing on standard error.
Mutex& read_lock() {
  static Mutex lock;
  return lock;
}

}  // namespace

class ConfigFileImpl {
 public:
  explicit ConfigFileImpl(const fwx_options* options);
  virtual ~ConfigFileImpl() = default;
  virtual void SetDebugMode(bool on) { _debug_mode = on; }
  virtual int Read(const std::string& file);
  virtual bool GetValue(const std::string& key, std::string& value) const;
  virtual bool GetValue(const std::string& key, int* value) const;
  virtual void SetValue(const std::string& key, const std::string& value) { _values[key] = value; }
  virtual const std::string& Name() const { return _name; }

 private:
  std::string _name;
  std::map<std::string, std::string> _values;
  bool _debug_mode = false;
};

ConfigFileImpl::ConfigFileImpl(const fwx_options* options) {
  for (const Default& d : kDefaults) _values[d.key] = d.value;
  for (const fwx_options* o = options; o && o->key && o->value; ++o) _values[o->key] = o->value;
}

int ConfigFileImpl::Read(const std::string& file) {
  _name = file;
  MutexLock hold(read_lock());
  std::unique_ptr<FILE, int (*)(FILE*)> in(fopen(file.c_str(), "r"), fclose);
  if (!in) return 0;
  ConfigScanner scanner(in.get(), _debug_mode);
  ConfigParseResult result = ParseConfig(
      scanner, _debug_mode,
      [this](const std::string& key, const std::string& value) { SetValue(key, value); });
  // A read error or an overlong token leaves the rest of the file unread: not a clean read.
  return result.discarded_lines == 0 && !result.aborted && !scanner.failed() ? 1 : 0;
}

bool ConfigFileImpl::GetValue(const std::string& key, std::string& value) const {
  auto it = _values.find(key);
  if (it == _values.end()) {
    value.clear();
    return false;
  }
  value = it->second;
  return true;
}

bool ConfigFileImpl::GetValue(const std::string& key, int* value) const {
  auto it = _values.find(key);
  if (it == _values.end()) return false;
  int n;
  if (sscanf(it->second.c_str(), "%d", &n) != 1) return false;
  *value = n;
  return true;
}

ConfigFile::ConfigFile(const fwx_options* options) : _impl(new ConfigFileImpl(options)) {}
ConfigFile::~ConfigFile() { delete _impl; }
void ConfigFile::SetDebugMode(bool on) { _impl->SetDebugMode(on); }
int ConfigFile::Read(const std::string& file) { return _impl->Read(file); }
bool ConfigFile::GetValue(const std::string& key, std::string& value) const {
  return _impl->GetValue(key, value);
}
bool ConfigFile::GetValue(const std::string& key, int* value) const {
  return _impl->GetValue(key, value);
}
void ConfigFile::SetValue(const std::string& key, const std::string& value) {
  _impl->SetValue(key, value);
}
const std::string& ConfigFile::Name() const { return _impl->Name(); }
