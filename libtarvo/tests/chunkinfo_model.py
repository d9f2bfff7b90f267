#!/usr/bin/env python3
"""Independent reader of a session's chunk-info file (or one of its backups).

Argument: the file's path. Little-endian u32 header (downloaded bytes, record count m, file-set
size, chunk count, progress step), u32 n and n u32 backup steps, then m records of u32 file id,
u16 chunk index and 32 lower-case hex digits; then, only while some chunks are written and not
yet digested, u32 w and w entries of u32 file id and u16 chunk index. Prints one line
  downloaded=<d> size=<s> chunks=<c> step=<k> backups=<a,b,...> records=<m>
then one line "<id>:<chunk>:<md5>" per record and one line "<id>:<chunk>:written" per written
entry, or "error=<reason>" when the file does not hold exactly what its header announces.
"""
import re
import struct
import sys


def main(path):
    data = open(path, "rb").read()
    if len(data) < 24:
        return "error=short header (%d bytes)" % len(data)
    downloaded, m, size, chunks, step, n = struct.unpack_from("<6I", data, 0)
    expected = 24 + 4 * n + 38 * m
    written = 0
    if len(data) >= expected + 4:
        (written,) = struct.unpack_from("<I", data, expected)
        expected += 4 + 6 * written
    if len(data) != expected:
        return "error=length %d, header announces %d" % (len(data), expected)
    backups = struct.unpack_from("<%dI" % n, data, 24)
    lines = ["downloaded=%d size=%d chunks=%d step=%d backups=%s records=%d"
             % (downloaded, size, chunks, step, ",".join(map(str, backups)), m)]
    pos = 24 + 4 * n
    keys = []
    for _ in range(m):
        file_id, chunk = struct.unpack_from("<IH", data, pos)
        md5 = data[pos + 6 : pos + 38].decode("ascii", "replace")
        if not re.fullmatch(r"[0-9a-f]{32}", md5):
            return "error=record %d:%d has no md5 text" % (file_id, chunk)
        keys.append((file_id, chunk))
        lines.append("%d:%d:%s" % (file_id, chunk, md5))
        pos += 38
    if keys != sorted(set(keys)):
        return "error=records out of order or repeated"
    entries = []
    pos += 4 if written else 0
    for _ in range(written):
        entries.append(struct.unpack_from("<IH", data, pos))
        lines.append("%d:%d:written" % entries[-1])
        pos += 6
    if entries != sorted(set(entries)) or set(entries) & set(keys):
        return "error=written entries out of order, repeated or digested"
    return "\n".join(lines)


if __name__ == "__main__":
    print(main(sys.argv[1]))
