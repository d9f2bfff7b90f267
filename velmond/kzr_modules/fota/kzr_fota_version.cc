// What the update server is told about the device (its identity from the modem, its commercial
// reference and running version from the customisation file) and the display text of the offered
// version.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/fota/kzr_fota.h"
#include "kzr_qmi/kzr_qmi_dms.h"
#include "kzr_root.h"
#include "xml/kzr_xml.h"

namespace {

constexpr const char* kConfigXml = "/kzr-resource/resource/kzrcfg/config.xml";
constexpr size_t kCodeMax = 31;  // a project or customer code, as one line of the file gives it

// Appends src to the text in dst (size bytes) as far as it fits.
void append(char* dst, size_t size, std::string_view src) {
  size_t used = strnlen(dst, size);
  if (used + 1 >= size) return;
  size_t n = std::min(src.size(), size - 1 - used);
  if (n > 0) memcpy(dst + used, src.data(), n);
  dst[used + n] = '\0';
}

// The element's text (empty when it has none or it needs 32 bytes or more); false when there is
// no such element.
[[nodiscard]] bool element_text(kzr_xml_node* start, const char* parent, const char* name,
                                char text[32]) {
  kzr_xml_key k1 = {parent, nullptr, nullptr};
  kzr_xml_key k2 = {name, nullptr, nullptr};
  kzr_xml_node* node = kzr_xml_find_element(start, &k1, &k2);
  if (!node) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fail to kzr_xml_get_xmltree_node)!\n");
    return false;
  }
  // An element without its text, or one too long to hold, would make a wrong version.
  if (kzr_xml_get_element_text(node, text, 32) == 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s of %s is empty or too long!\n", name, parent);
    return false;
  }
  return true;
}

[[nodiscard]] bool read_cfg(kzr_xml_node* root, kzr_fota_xml_info* info) {
  char text[32];
  kzr_xml_key content = {"CONTENT", nullptr, nullptr};
  kzr_xml_key base = {"Base_Info", nullptr, nullptr};
  kzr_xml_node* base_info = kzr_xml_find_element(root, &content, &base);
  memset(info->GeneralVer, 0, sizeof info->GeneralVer);
  if (base_info) {
    // Two characters of the major version, then minor and release whole, cut at 31 characters.
    if (!element_text(base_info, "Base_Info", "Major_Version", text)) return false;
    append(info->GeneralVer, sizeof info->GeneralVer, std::string_view(text).substr(0, 2));
    if (!element_text(base_info, "Base_Info", "Minor_Version", text)) return false;
    append(info->GeneralVer, sizeof info->GeneralVer, text);
    if (!element_text(base_info, "Base_Info", "Release_Index", text)) return false;
    append(info->GeneralVer, sizeof info->GeneralVer, text);
  } else {
    // The four characters at positions 14 to 17 of General, fewer when it is shorter.
    if (!element_text(root, "CONTENT", "General", text)) return false;
    std::string_view general(text);
    if (general.size() > 14)
      append(info->GeneralVer, sizeof info->GeneralVer, general.substr(14, 4));
  }
  if (!element_text(root, "CONTENT", "VOMex", text)) return false;
  memcpy(info->VOMex, text, sizeof info->VOMex);
  return true;
}

// The text between the first ">" and the next "<" of every line holding the word, joined, at most
// kCodeMax characters.
std::string code_from_lines(const std::string& file, std::string_view word) {
  auto is_word_char = [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  std::string code;
  size_t start = 0;
  while (start < file.size() && code.size() < kCodeMax) {
    size_t end = file.find('\n', start);
    if (end == std::string::npos) end = file.size();
    std::string_view line(file.data() + start, end - start);
    start = end + 1;
    bool holds = false;
    for (size_t at = line.find(word); at != std::string_view::npos && !holds;
         at = line.find(word, at + 1))
      holds = (at == 0 || !is_word_char(line[at - 1])) &&
              (at + word.size() == line.size() || !is_word_char(line[at + word.size()]));
    if (!holds) continue;
    size_t gt = line.find('>');
    std::string_view field = gt == std::string_view::npos ? line : line.substr(gt + 1);
    field = field.substr(0, field.find('<'));
    for (char c : field)
      if (c != '\r' && code.size() < kCodeMax) code += c;
  }
  return code;
}

}  // namespace

int kzr_fota_get_device_id(char* text, int len) {
  if (!text || len <= 0) return 0;
  memset(text, 0, len);
  if (g_fota_data.cfg_data.dev_id_type == 0) {
    char imei[KZR_DMS_IMEI_BUF_LEN] = {};
    char imeisv[KZR_DMS_IMEI_BUF_LEN] = {};
    get_dev_imei_info(imei, imeisv);
    snprintf(text, len, "%s", imei);
  } else {
    char meid[KZR_DMS_MEID_BUF_LEN] = {};
    // Asked without one, the server refuses the device: the check then fails and says so.
    if (kzr_qmi_dms_get_meid(meid) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:MEID cannot be read\n");
      meid[0] = '\0';
    }
    snprintf(text, len, "%s", meid);
  }
  return 0;
}

int kzr_oem_fota_get_info_from_cfgXML(kzr_fota_xml_info* info) {
  int fd = open(kzr_root_path(kConfigXml).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "failed to open %s\n", kConfigXml);
    return -1;
  }
  kzr_xml_node* root = kzr_xml_get_xmltree(&fd, 1);
  if (!root) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "failed to parse %s, fd=0x%x\n", kConfigXml, fd);
    close(fd);
    return -1;
  }
  bool ok = read_cfg(root, info);
  (void)kzr_xml_free_xmltree(root);  // no status of its own: it frees and answers 0
  close(fd);
  return ok ? 0 : -1;
}

uint8_t kzr_oem_get_software_ver(char* dst, size_t size) {
  std::string file;
  if (kzr_system_read_text(kConfigXml, &file, 64 * 1024) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s not exist\n", kConfigXml);
    file.clear();
  }
  append(dst, size, code_from_lines(file, "Project_Code"));
  append(dst, size, "_");
  append(dst, size, code_from_lines(file, "Customer_Code"));
  return static_cast<uint8_t>(strnlen(dst, size));
}

uint8_t kzr_format_server_sw_version(char* out) {
  char codes[KZR_FOTA_VERSION_SIZE] = {};
  kzr_oem_get_software_ver(codes, sizeof codes);
  std::string version;
  {
    std::lock_guard<std::mutex> lock(g_fota_data.user_data.text_lock);
    version.assign(g_fota_data.user_data.server_version,
                   strnlen(g_fota_data.user_data.server_version, KZR_FOTA_VERSION_SIZE));
  }
  auto part = [&](size_t at) {
    return at < version.size() ? std::string_view(version).substr(at, 2) : std::string_view();
  };
  // Project and customer codes with the version can pass 31 characters: the text is cut there.
  char text[KZR_FOTA_VERSION_SIZE] = {};
  append(text, sizeof text, codes);
  append(text, sizeof text, "_");
  append(text, sizeof text, part(0));
  append(text, sizeof text, ".");
  append(text, sizeof text, part(2));
  append(text, sizeof text, "_");
  append(text, sizeof text, part(4));
  size_t n = strlen(text);
  memcpy(out, text, n);
  return static_cast<uint8_t>(n);
}
