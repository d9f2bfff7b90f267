// Hex text conversions, the POSIX cksum CRC and general-purpose string hashes.
#ifndef LIBTARVO_MYHASH_H
#define LIBTARVO_MYHASH_H

#include <cstdint>

extern "C" {
uint16_t Byte2Hex(unsigned char byte, int upper);
unsigned char Hex2Byte(const char* p);
void Bin2Ascii(const void* data, int len, char* out, int upper);
void Ascii2Bin(unsigned char* out, int len, const char* text);
// Upper-case text in one process-wide buffer, valid until the next call; one thread at a time.
const char* sBin2Ascii(const void* data, int len);

uint32_t cksum(const void* data, unsigned int len);
uint32_t partial_cksum(const void* data, unsigned int len, uint32_t crc);
uint32_t final_cksum(unsigned int total_len, uint32_t crc);

uint32_t RSHash(const char* data, unsigned int len);
uint32_t JSHash(const char* data, unsigned int len);
uint32_t PJWHash(const char* data, unsigned int len);
uint32_t ELFHash(const char* data, unsigned int len);
uint32_t BKDRHash(const char* data, unsigned int len);
uint32_t SDBMHash(const char* data, unsigned int len);
uint32_t DJBHash(const char* data, unsigned int len);
uint32_t DEKHash(const char* data, unsigned int len);
uint32_t BPHash(const char* data, unsigned int len);
uint32_t APHash(const char* data, unsigned int len);
uint32_t hash6432shift(const uint64_t* key);
uint32_t MyHash(const char* text, unsigned int len);
}

uint32_t FNVHash(const unsigned char* data, unsigned int len);

// Upper-case text in a ring of 50 process-wide slots; valid until the 50th following call.
const char* hex_dump(const unsigned char* data, unsigned int len);
char* hex_dump_select_output_buf(unsigned int len);
void hex_dump_init();

// MD5 of `len` bytes into `digest` (16 bytes).
void md5_digest(const void* data, unsigned int len, unsigned char* digest);
// SHA-1 of `len` bytes into `digest` (20 bytes).
void sha1_digest(const void* data, unsigned int len, unsigned char* digest);

#endif  // LIBTARVO_MYHASH_H
