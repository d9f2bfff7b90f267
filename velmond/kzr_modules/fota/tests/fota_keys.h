// Signing keys for firmware-update tests: ten 1024-bit DSA keys made by the openssl command,
// written as the device's key provisioning file (mode 0600) under a root.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kzr_modules/fota/kzr_fota_al.h"
#include "kzr_test_scratch.h"

struct FotaTestKeys {
  std::vector<std::string> der;      // private keys, DER (DSA private key form)
  std::vector<std::string> pub_pem;  // public keys, PEM
  std::vector<uint32_t> ids;
  uint32_t tag = 0x4B5A5201;

  // Makes the keys in dir (a scratch directory); false when openssl failed.
  bool Make(const std::string& dir) {
    std::string script =
        "cd '" + dir +
        "' && openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024"
        " -pkeyopt dsa_paramgen_q_bits:160 -out p.pem 2>/dev/null"
        " && for i in 0 1 2 3 4 5 6 7 8 9; do"
        " openssl gendsa -out k$i.pem p.pem 2>/dev/null &&"
        " openssl dsa -in k$i.pem -outform DER -out k$i.der 2>/dev/null &&"
        " openssl dsa -in k$i.pem -pubout -out pub$i.pem 2>/dev/null || exit 1; done";
    if (std::system(script.c_str()) != 0) return false;
    for (int i = 0; i < 10; i++) {
      der.push_back(Read(dir + "/k" + std::to_string(i) + ".der"));
      pub_pem.push_back(dir + "/pub" + std::to_string(i) + ".pem");
      ids.push_back(0x1000 + 7 * i);
      if (der.back().empty() || der.back().size() > KZR_FOTA_KEY_SLOT) return false;
    }
    return true;
  }

  // The keys of this test process, made once in a scratch directory removed at exit (ctest runs
  // each test in a process of its own, and making them takes openssl a while); nullptr when
  // openssl failed.
  static const FotaTestKeys* Shared() {
    struct Made {
      std::string dir;
      FotaTestKeys keys;
      bool ok = false;
      Made() {
        dir = kzr_test_mkdtemp("fota_keys");
        if (!dir.empty()) ok = keys.Make(dir);
      }
      ~Made() {
        std::error_code ec;
        kzr_test_remove_tree(dir, ec);
      }
    };
    static Made made;
    return made.ok ? &made.keys : nullptr;
  }

  // The provisioning file's bytes; key `broken` (if any) with a damaged encoding.
  std::string FileImage(int broken = -1) const {
    std::string out;
    for (int i = 0; i < 10; i++) {
      std::string key = der[i];
      if (i == broken) key.assign(key.size(), '\x30');
      Put(&out, ids[i]);
      Put(&out, static_cast<uint32_t>(key.size()));
      key.resize(KZR_FOTA_KEY_SLOT, '\0');
      out += key;
    }
    Put(&out, tag);
    return out;
  }

  // Writes the file at the device path under the root in `host_path`, mode 0600.
  static void Install(const std::string& host_path, const std::string& image) {
    std::ofstream(host_path, std::ios::binary | std::ios::trunc) << image;
    chmod(host_path.c_str(), 0600);
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void Put(std::string* out, uint32_t v) {
    for (int i = 0; i < 4; i++) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
};
