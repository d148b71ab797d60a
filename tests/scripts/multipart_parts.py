#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads a multipart/form-data body with Python's email package, which shares
nothing with the program, and prints its parts as JSON: the header names of
each part, its name and filename (their bytes in hex, as they stand between
the quotes) and its data in hex.

Usage: multipart_parts.py BODY_FILE BOUNDARY
"""
import email.message
import email.parser
import email.policy
import json
import sys


def param(raw_value, key):
    """One parameter of a header whose bytes may be of any code page: read
    byte for byte (Latin-1), so the parser's quoting rules see every byte."""
    header = email.message.Message()
    header["Content-Disposition"] = raw_value.encode("ascii", "surrogateescape").decode("latin-1")
    value = header.get_param(key, header="content-disposition", unquote=True)
    return None if value is None else value.encode("latin-1").hex()


def main():
    body_path, boundary = sys.argv[1], sys.argv[2]
    with open(body_path, "rb") as f:
        body = f.read()
    head = ("Content-Type: multipart/form-data; boundary=\"%s\"\r\n\r\n" % boundary).encode("ascii")
    message = email.parser.BytesParser(policy=email.policy.compat32).parsebytes(head + body)
    if not message.is_multipart() or message.defects:
        print(json.dumps({"error": [str(d) for d in message.defects] or "not multipart"}))
        return 1
    parts = []
    for part in message.get_payload():
        disposition = [v for k, v in part.raw_items() if k.lower() == "content-disposition"]
        if len(disposition) != 1:
            print(json.dumps({"error": "a part without one Content-Disposition"}))
            return 1
        parts.append({
            "headers": [key for key in part.keys()],
            "name": param(disposition[0], "name"),
            "filename": param(disposition[0], "filename"),
            "data": part.get_payload(decode=True).hex(),
            "defects": [str(d) for d in part.defects],
        })
    print(json.dumps({"parts": parts}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
