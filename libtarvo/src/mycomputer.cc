/*
 * Provides value types for a MAC address and a hard disk, a computer id, and printing of both
 * types to a stream or a Buffer. The two device queries find nothing: they empty the vector and
 * return 0. GetComputerId uses gethostid() unless an override is set. Each HardDisk setter raises
 * a flag beside its value, and the printing operators consult these flags to leave out fields that
 * were not set.
 */
#include "mycomputer.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "mybuffer.h"

namespace MyComputer {

namespace {

// The override is a test's; a flag and a value are enough since tests set it before use.
std::atomic<bool> g_id_overridden{false};
std::atomic<uint32_t> g_id_override{0};

// Reads and writes past byte 5 land here and the byte is reset before every use, so a write
// through a large index never shows to another caller.
thread_local unsigned char t_scratch;

const char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

MACAddress::MACAddress() { memset(_bytes, 0, sizeof(_bytes)); }
// Six bytes are copied without a check, so the pointer must be valid for that many.
MACAddress::MACAddress(const unsigned char* bytes) { Set(bytes); }
MACAddress::MACAddress(const MACAddress& other) { memcpy(_bytes, other._bytes, sizeof(_bytes)); }
MACAddress& MACAddress::operator=(const MACAddress& other) {
  memcpy(_bytes, other._bytes, sizeof(_bytes));
  return *this;
}
MACAddress::~MACAddress() { memset(_bytes, 0, sizeof(_bytes)); }
void MACAddress::Set(const unsigned char* bytes) { memcpy(_bytes, bytes, sizeof(_bytes)); }

unsigned char& MACAddress::operator[](unsigned i) {
  if (i < sizeof(_bytes)) return _bytes[i];
  // Clearing the byte makes an index past 5 read as 0, the same answer as the const operator
  // gives.
  t_scratch = 0;
  return t_scratch;
}

unsigned char MACAddress::operator[](unsigned i) const {
  return i < sizeof(_bytes) ? _bytes[i] : 0;
}

// The flag tells a field set to 0 or to an empty text from one never set: after SetModel("") the
// output contains Model='', without the call it has no model at all.
void HardDisk::SetId(uint32_t v) {
  _id = v;
  _has_id = true;
}
void HardDisk::SetModel(const std::string& v) {
  _model = v;
  _has_model = true;
}
void HardDisk::SetSerial(const std::string& v) {
  _serial = v;
  _has_serial = true;
}
void HardDisk::SetCacheSize(uint32_t v) {
  _cache_size = v;
  _has_cache_size = true;
}
void HardDisk::SetDiskSize(uint64_t v) {
  _disk_size = v;
  _has_disk_size = true;
}
void HardDisk::SetControllerIndex(int32_t v) {
  _controller_index = v;
  _has_controller_index = true;
}
void HardDisk::SetControllerRevisionNumber(const std::string& v) {
  _revision = v;
  _has_revision = true;
}
void HardDisk::SetType(const std::string& v) {
  _type = v;
  _has_type = true;
}

// Values and flags are reset together; a cleared disk prints as HardDisk[#=0], since the id is
// shown whatever its flag says.
void HardDisk::Clear() {
  _id = 0;
  _cache_size = 0;
  _disk_size = 0;
  _controller_index = 0;
  _model.clear();
  _serial.clear();
  _revision.clear();
  _type.clear();
  _has_id = _has_model = _has_serial = _has_cache_size = _has_disk_size = false;
  _has_controller_index = _has_revision = _has_type = false;
}

// Emptying the vector matters when a caller reuses one, as entries from earlier use would
// otherwise look like results.
int GetMACAddresses(std::vector<MACAddress>& out) {
  out.clear();
  return 0;
}

int GetHardDisks(std::vector<HardDisk>& out) {
  out.clear();
  return 0;
}

uint32_t GetComputerId() {
  if (g_id_overridden) return g_id_override;
  // gethostid() returns a long; the cast keeps its low 32 bits.
  return static_cast<uint32_t>(gethostid());
}

void OverrideComputerId(uint32_t id) {
  // The value is stored before the flag, so a thread that sees the flag set does not read the
  // value from before the override.
  g_id_override = id;
  g_id_overridden = true;
}

void ClearComputerIdOverride() { g_id_overridden = false; }

std::ostream& operator<<(std::ostream& out, const MACAddress& a) {
  for (unsigned i = 0; i < 6; ++i) {
    if (i > 0) out << '-';
    // The high half comes first: 0xA5 gives index 10, 'A', then index 5, '5'. Six bytes make 17
    // characters with the dashes.
    out << kHexDigits[a[i] >> 4] << kHexDigits[a[i] & 0xF];
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const HardDisk& d) {
  out << "HardDisk[#=" << d._id;
  if (d._has_model) out << ", Model='" << d._model << "'";
  if (d._has_serial) out << ", Serial='" << d._serial << "'";
  if (d._has_cache_size) out << ", CacheSize=" << d._cache_size << " bytes";
  if (d._has_disk_size) out << ", DiskSize=" << d._disk_size << " bytes";
  if (d._has_revision) out << ", ControllerRevisionNumber='" << d._revision << "'";
  if (d._has_type) out << ", Type='" << d._type << "'";
  return out << "]";
}

// Not the same bytes as the stream form. A digit is written as a single byte, but the dash is a
// string and brings its NUL, so an address takes 12 + 5 * 2 = 22 bytes and has no NUL at the end.
Buffer& operator<<(Buffer& out, const MACAddress& a) {
  for (unsigned i = 0; i < 6; ++i) {
    if (i > 0) out << std::string("-");
    out << static_cast<unsigned char>(kHexDigits[a[i] >> 4])
        << static_cast<unsigned char>(kHexDigits[a[i] & 0xF]);
  }
  return out;
}

Buffer& operator<<(Buffer& out, const HardDisk& d) {
  using S = std::string;
  // Text pieces carry a closing NUL and numbers go in as binary, not as digits. A disk with only
  // an id takes 12 bytes for the opening text, 4 for the id and 2 for the bracket, 18 in all.
  out << S("HardDisk[#=") << d._id;
  if (d._has_model) out << S(", Model='") << d._model << S("'");
  if (d._has_serial) out << S(", Serial='") << d._serial << S("'");
  if (d._has_cache_size) out << S(", CacheSize=") << d._cache_size << S(" bytes");
  // The cast picks the 8-byte operator: where uint64_t is unsigned long, no overload matches
  // exactly and the call would be ambiguous.
  if (d._has_disk_size)
    out << S(", DiskSize=") << static_cast<unsigned long long>(d._disk_size) << S(" bytes");
  if (d._has_revision) out << S(", ControllerRevisionNumber='") << d._revision << S("'");
  if (d._has_type) out << S(", Type='") << d._type << S("'");
  return out << S("]");
}

}  // namespace MyComputer
