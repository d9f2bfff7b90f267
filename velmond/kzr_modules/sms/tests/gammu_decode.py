#!/usr/bin/python3
"""Decodes SMS PDUs (hex, one a line, SC address first) with python-gammu's DecodePDU.

Prints one tab-separated line per PDU for the differential test:
OK type number-hex text-hex coding udh-type id8 id16 part all datetime mr class
or "ERR <reason>". Texts are UTF-8 (8-bit data as the raw octets), given in hex.
"""
import sys

try:
    import gammu
except ImportError:
    print("NOGAMMU")
    sys.exit(0)


def hexof(value):
    if isinstance(value, bytes):
        return value.hex()
    return value.encode("utf-8", "surrogatepass").hex()


for line in sys.stdin:
    line = line.strip()
    if not line:
        continue
    try:
        d = gammu.DecodePDU(bytes.fromhex(line))
    except Exception as e:  # gammu refuses the PDU
        print("ERR\t%s" % type(e).__name__)
        continue
    udh = d["UDH"]
    when = d["DateTime"].strftime("%y%m%d%H%M%S") if d["DateTime"] else "-"
    text = d["Text"]
    # python-gammu sizes a default-alphabet text by its septets, so escapes leave a NUL and stale
    # characters at the end; the text proper ends at that NUL.
    if d["Coding"].startswith("Default") and isinstance(text, str):
        text = text.split("\x00")[0]
    print("\t".join(str(v) for v in [
        "OK", d["Type"], hexof(d["Number"]) or "-", hexof(text) or "-", d["Coding"],
        udh["Type"], udh["ID8bit"], udh["ID16bit"], udh["PartNumber"], udh["AllParts"], when,
        d["MessageReference"], d["Class"]]))
    sys.stdout.flush()
