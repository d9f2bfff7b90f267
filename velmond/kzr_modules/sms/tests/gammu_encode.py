#!/usr/bin/python3
"""Encodes a received message as SMS-DELIVER PDUs (hex, SC address first) with python-gammu.

Usage: gammu_encode.py SENDER TEXT_HEX [PID] [CLASS] [gsm]. TEXT_HEX is the UTF-8 text in hex; a
text that does not fit one part is cut into concatenated parts. A text with characters beyond ASCII
goes as UCS-2 unless "gsm" asks for the default alphabet (which has the Greek capitals). Prints one
PDU a line, part order.
"""
import datetime
import sys

import gammu

sender, text = sys.argv[1], bytes.fromhex(sys.argv[2]).decode("utf-8")
pid = int(sys.argv[3], 0) if len(sys.argv) > 3 else 0
klass = int(sys.argv[4]) if len(sys.argv) > 4 else -1
gsm = len(sys.argv) > 5 and sys.argv[5] == "gsm"
unicode = not gsm and any(ord(c) > 0x7F for c in text)
entry = "ConcatenatedTextLong" if len(text) > (70 if unicode else 160) else "Text"
parts = gammu.EncodeSMS({"Class": klass, "Unicode": unicode,
                         "Entries": [{"ID": entry, "Buffer": text}]})
for m in parts:
    m["SMSC"] = {"Location": 0, "Number": "+33609000000", "Format": "Text", "Validity": "NA",
                 "Class": -1, "Name": ""}
    m["Number"] = sender
    m["Type"] = "Deliver"
    m["ReplaceMessage"] = pid - 0x40 if 0x41 <= pid <= 0x47 else 0
    m["DateTime"] = datetime.datetime(2024, 5, 6, 10, 11, 12)
    print(gammu.EncodePDU(m, "Deliver").hex())
