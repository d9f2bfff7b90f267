// Signed requests: a fresh salt in every body and a validation key over the body and the
// validation constant, which the update master checks.
#include <ctime>
#include <string>

#include "amconnection.h"
#include "myhash.h"
#include "myrandom.h"
#include "myversion.h"
#include "requesttext.h"

namespace {

std::string HexDigest(const std::string& text) {
  unsigned char digest[20];
  sha1_digest(text.data(), static_cast<unsigned>(text.size()), digest);
  char hex[41];
  Bin2Ascii(digest, 20, hex, 1);
  return hex;
}

}  // namespace

int AMConnection::get_salt_code(std::string& salt) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char when[100] = {};
  std::strftime(when, sizeof(when), "%Y/%m/%d %H:%M:%S", &local);
  // The two numbers come from the system's cryptographic generator: a salt must not be
  // predictable from the time it was made.
  int first = secure_random(1000);
  int second = secure_random(1000);
  const fwx_device_info& d = *_device_info;
  salt = HexDigest(std::to_string(first) + when + std::to_string(second) +
                   field_text(d.com_ref, sizeof(d.com_ref)) +
                   field_text(d.device_id, sizeof(d.device_id)) + internal_fwx_str_version() +
                   internal_fwx_str_build_id() + internal_fwx_str_protocol_id());
  return 1;
}

int AMConnection::get_validation_key(std::string text, std::string& key) {
  key = HexDigest(text);
  return 1;
}

// The key covers the body as it stands; items appended afterwards are not covered.
void AMConnection::SignBody(std::string& body) {
  std::erase(body, ' ');
  std::string key;
  get_validation_key(body + _validation_constant, key);
  body.insert(body.find("&fv"), "&vk=" + key);
}
