#!/usr/bin/env python3
"""Independent reader of the session master-file container.

Arguments: repository directory, record name (hex). Recomputes every block file's name and JS
hash, follows the continuation flags and prints one line:
  blocks=<n> size=<payload bytes> sha1=<payload digest> names=<name,name,...>
or "error=<reason>".
"""
import hashlib
import os
import struct
import sys

BLOCK = 307246


def block_name(name, n):
    data = bytearray((k * k + k + 124) % 255 for k in range(200))
    data[: len(name)] = name
    data[len(name) : len(name) + 4] = struct.pack("<I", n)
    return hashlib.sha1(bytes(data)).hexdigest().upper() + ".bin"


def js_hash(data):
    h = 1315423911
    for b in data:
        h ^= ((h << 5) + b + (h >> 2)) & 0xFFFFFFFF
        h &= 0xFFFFFFFF
    return h


def main():
    repo, name = sys.argv[1], bytes.fromhex(sys.argv[2])
    payload, names, size, n = b"", [], None, 0
    while True:
        file_name = block_name(name, n)
        path = os.path.join(repo, file_name)
        if not os.path.exists(path):
            return print("error=missing block %d" % n)
        block = open(path, "rb").read()
        if len(block) != BLOCK:
            return print("error=block %d is %d bytes" % (n, len(block)))
        if struct.unpack("<I", block[:4])[0] != js_hash(block[4:]):
            return print("error=hash of block %d" % n)
        names.append(file_name)
        data = block[33:]
        if n == 0:
            size, data = struct.unpack("<I", data[:4])[0], data[4:]
        payload += data[: size - len(payload)]
        if block[12] == 0:
            break
        n += 1
    if len(payload) != size:
        return print("error=payload ends early")
    print("blocks=%d size=%d sha1=%s names=%s"
          % (len(names), size, hashlib.sha1(payload).hexdigest(), ",".join(names)))


main()
