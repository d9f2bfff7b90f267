// Text helpers every module uses: bounded copies into fixed buffers and shell quoting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Copies src into dst of `size` bytes, always NUL-terminated; 0 when all of src fitted, -1 when it
// was cut (or dst is unusable).
[[nodiscard]] int kzr_str_copy(char* dst, size_t size, std::string_view src);
// The same copy where a cut text is what the caller wants (a text already cut to fit, a line for
// the log); never for a path, a name or a value that is stored, compared or sent.
void kzr_str_copy_cut(char* dst, size_t size, std::string_view src);

// snprintf that reports truncation: 0 when the whole text fitted, -1 otherwise.
[[gnu::format(printf, 3, 4)]] [[nodiscard]] int kzr_str_format(char* dst, size_t size,
                                                               const char* fmt, ...);

// One shell word holding `text` exactly: single-quoted, with each ' written as '\''.
std::string kzr_shell_quote(std::string_view text);

// True when text is well-formed UTF-8: no stray or truncated sequence, no overlong form, no
// surrogate, nothing above U+10FFFF.
[[nodiscard]] bool kzr_utf8_valid(std::string_view text);

// text with every byte that is not part of a well-formed UTF-8 sequence replaced by U+FFFD.
std::string kzr_utf8_repair(std::string_view text);

// True when text is well-formed UTF-8 holding no CR, LF or other control character (for
// generated configuration files and web texts).
[[nodiscard]] bool kzr_str_is_clean(std::string_view text);

// The length of text's longest prefix of at most max bytes that does not end inside a UTF-8
// character, for cuts that must stay valid text.
size_t kzr_utf8_prefix(std::string_view text, size_t max);
