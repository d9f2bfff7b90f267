// Request and answer texts in traces: the values of secret parameters (PIN, PUK, passwords, Wi-Fi
// keys, APN credentials, SMS text and numbers) are shown as "***". A parameter is secret by its
// (module, parameter id) in one list; its keys come from the parameter table of the request's kind,
// so a key is judged as the daemon reads it: after decoding, whatever its spelling on the wire.
#pragma once

#include <cstdint>
#include <string>

struct json_object;

// True when a member named `key` (case ignored) is a secret parameter of requests of this kind
// (E_JSON_MSG_REQ or E_TN_MSG_REQ).
[[nodiscard]] bool kzr_web_key_is_secret(int32_t msg_type, const char* key);
// The object's text with the values of secret members replaced, at any depth; the object itself
// is only read, so a request object that module threads share may be traced.
std::string kzr_web_redact_json(int32_t msg_type, json_object* obj);
// Whether any member of the object, at any depth, is a secret of this kind; only reads it.
[[nodiscard]] bool kzr_web_json_has_secret(int32_t msg_type, json_object* obj);
// The trace of an object whose plain text is `text` (serialised by the caller, which owns the
// object): that text itself when the object holds no secret, else the redacted text, kept in
// *redacted. Spares the copy of the object that redaction needs.
const char* kzr_web_trace_json(int32_t msg_type, json_object* obj, const char* text,
                               std::string* redacted);
// A request text, JSON or form-style (method&key=value...), with secret values replaced; a
// form-style key is decoded before it is judged.
std::string kzr_web_redact_text(int32_t msg_type, const char* text);
