#!/usr/bin/env python3
"""Independent Blowfish-CBC model of the library's encrypted stream.

Arguments: computer id (decimal), plaintext (hex), then one or more key parts (hex).
Prints the ciphertext of the zero-padded plaintext in hex.
"""
import hashlib
import struct
import sys

from Cryptodome.Cipher import Blowfish


def main():
    computer_id = int(sys.argv[1])
    plain = bytes.fromhex(sys.argv[2])
    parts = [bytes.fromhex(p) for p in sys.argv[3:]]
    material = b"".join(hashlib.sha1(struct.pack("<I", computer_id) + p).digest() for p in parts)
    d = hashlib.sha1(material).digest()
    iv = bytes((d[i] ^ d[i + 8]) ^ (d[19 - i] | 0x5A) for i in range(8))
    plain += b"\0" * (-len(plain) % 8)
    print(Blowfish.new(material, Blowfish.MODE_CBC, iv).encrypt(plain).hex())


main()
