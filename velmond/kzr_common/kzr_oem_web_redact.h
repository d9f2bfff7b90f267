// Request and answer texts in traces: the values of secret members (PIN, PUK, passwords, keys,
// user names, SMS text and numbers) are shown as "***".
#pragma once

#include <string>

struct json_object;

// True when a member of this name carries a secret (case is ignored).
bool kzr_web_key_is_secret(const char* key);
// The object's text with secret values replaced; the object itself is only read, so a request
// object that module threads share may be traced.
std::string kzr_web_redact_json(json_object* obj);
// A request text, JSON or form-style (method&key=value...), with secret values replaced.
std::string kzr_web_redact_text(const char* text);
