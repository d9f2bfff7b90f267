// The machine the library runs on: its adapters' MAC addresses, its hard disks and a computer id,
// each with a text form and a serialised form. Here the machine is known by its computer id alone.
#ifndef LIBTARVO_MYCOMPUTER_H
#define LIBTARVO_MYCOMPUTER_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

class Buffer;

namespace MyComputer {

class MACAddress {
 public:
  MACAddress();
  explicit MACAddress(const unsigned char* bytes);  // six bytes
  MACAddress(const MACAddress& other);
  MACAddress& operator=(const MACAddress& other);
  ~MACAddress();

  void Set(const unsigned char* bytes);
  // Bytes 0 to 5; any other index reaches a scratch byte that reads 0.
  unsigned char& operator[](unsigned i);
  unsigned char operator[](unsigned i) const;

 private:
  unsigned char _bytes[6];
};

class HardDisk {
 public:
  HardDisk() = default;
  HardDisk(const HardDisk&) = default;
  HardDisk& operator=(const HardDisk&) = default;
  ~HardDisk() { Clear(); }

  void SetId(uint32_t v);
  bool IsIdAvailable() const { return _has_id; }
  void SetModel(const std::string& v);
  bool IsModelAvailable() const { return _has_model; }
  void SetSerial(const std::string& v);
  void SetCacheSize(uint32_t v);
  void SetDiskSize(uint64_t v);
  void SetControllerIndex(int32_t v);
  int32_t GetControllerIndex() const { return _controller_index; }
  bool IsControllerIndexAvailable() const { return _has_controller_index; }
  void SetControllerRevisionNumber(const std::string& v);
  void SetType(const std::string& v);
  const std::string& GetType() const { return _type; }
  bool IsTypeAvailable() const { return _has_type; }
  void Clear();

 private:
  friend std::ostream& operator<<(std::ostream& out, const HardDisk& d);
  friend Buffer& operator<<(Buffer& out, const HardDisk& d);

  uint32_t _id = 0;
  std::string _model;
  std::string _serial;
  uint32_t _cache_size = 0;
  uint64_t _disk_size = 0;
  int32_t _controller_index = -1;
  std::string _revision;
  std::string _type;
  bool _has_id = false;
  bool _has_model = false;
  bool _has_serial = false;
  bool _has_cache_size = false;
  bool _has_disk_size = false;
  bool _has_controller_index = false;
  bool _has_revision = false;
  bool _has_type = false;
};

// Both empty the list and report 0 found.
int GetMACAddresses(std::vector<MACAddress>& out);
int GetHardDisks(std::vector<HardDisk>& out);
// The host id, unless a test has set another.
uint32_t GetComputerId();
// Test hook: GetComputerId returns `id` from now on; ClearComputerIdOverride restores the host id.
void OverrideComputerId(uint32_t id);
void ClearComputerIdOverride();

std::ostream& operator<<(std::ostream& out, const MACAddress& a);
std::ostream& operator<<(std::ostream& out, const HardDisk& d);
Buffer& operator<<(Buffer& out, const MACAddress& a);
Buffer& operator<<(Buffer& out, const HardDisk& d);

}  // namespace MyComputer

#endif  // LIBTARVO_MYCOMPUTER_H
