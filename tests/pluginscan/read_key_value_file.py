#!/usr/bin/env python3
"""Reads a key=value exchange file of the plugin helper the way an independent reader would and
checks its form: UTF-8 without a byte-order mark, CRLF between lines and none after the last, no
bare CR or LF, every line key=value once taken back from its stored form, each key once, and the
keys in an order the file kind allows.
Prints one JSON array with an entry per file: {"pairs": [[key, value], ...]} or {"error": reason}.

The stored form: a line that is well-formed UTF-8 without CR or LF and does not start with "%" is
the text itself; any other text is written as "%" followed by its bytes, with every byte that is
not part of a well-formed character, and every "%", CR and LF, as "%" and two hexadecimal digits.
A line that starts with "%" but is no such form (a "%" without two digits after it, or bytes that
would not have needed one) is the text itself.

Usage: read_key_value_file.py (scan|state <file>)..."""
import json
import sys

SCAN_ORDERS = [
    ["status", "reason"],
    ["status", "reason", "detail?"],
    ["status", "instrument", "reason"],
    ["status", "instrument", "name", "format", "manufacturer", "category", "version", "uniqueId",
     "deprecatedUid", "numInputs", "numOutputs", "file", "preflight", "preflightReason?",
     "runtimeProbe", "runtimeProbeReason?"],
]
STATE_ORDERS = [["status", "reason?", "heartbeatMs"]]


def fits(keys, order):
    i = 0
    for wanted in order:
        optional = wanted.endswith("?")
        name = wanted.rstrip("?")
        if i < len(keys) and keys[i] == name:
            i += 1
        elif not optional:
            return False
    return i == len(keys)


class Fault(Exception):
    pass


HEX = b"0123456789abcdefABCDEF"


def stands_as_itself(data):
    if data.startswith(b"%") or b"\r" in data or b"\n" in data or b"\0" in data:
        return False
    try:
        data.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return True


def from_stored(line):
    """The bytes a stored line stands for."""
    if not line.startswith(b"%"):
        return line
    out = bytearray()
    i = 1
    while i < len(line):
        if line[i] == ord("%"):
            digits = line[i + 1:i + 3]
            if len(digits) < 2 or any(c not in HEX for c in digits):
                return line
            out.append(int(digits, 16))
            i += 3
        else:
            out.append(line[i])
            i += 1
    return line if stands_as_itself(bytes(out)) else bytes(out)


def as_text(data):
    """UTF-8 where the bytes are (a lone surrogate included), each other byte as Latin-1."""
    text = []
    i = 0
    while i < len(data):
        for length in (1, 2, 3, 4):
            try:
                text.append(data[i:i + length].decode("utf-8", "surrogatepass"))
                i += length
                break
            except UnicodeDecodeError:
                continue
        else:
            text.append(chr(data[i]))
            i += 1
    return "".join(text)


def read(kind, path):
    data = open(path, "rb").read()
    if data.startswith(b"\xef\xbb\xbf"):
        raise Fault("byte-order mark")
    if data.endswith(b"\r\n") or data.endswith(b"\n") or data.endswith(b"\r"):
        raise Fault("line end after the last line")
    data.decode("utf-8")
    pairs = []
    for stored in data.split(b"\r\n"):
        if b"\r" in stored or b"\n" in stored:
            raise Fault("bare CR or LF in line %r" % stored)
        line = as_text(from_stored(stored))
        if "=" not in line:
            raise Fault("line without '=': %r" % line)
        key, value = line.split("=", 1)
        pairs.append([key, value])
    keys = [k for k, _ in pairs]
    if len(set(keys)) != len(keys):
        raise Fault("a key appears twice: %r" % keys)
    orders = SCAN_ORDERS if kind == "scan" else STATE_ORDERS
    if not any(fits(keys, order) for order in orders):
        raise Fault("keys out of order: %r" % keys)
    return pairs


def main():
    args = sys.argv[1:]
    results = []
    for kind, path in zip(args[0::2], args[1::2]):
        try:
            results.append({"pairs": read(kind, path)})
        except (Fault, UnicodeDecodeError, OSError) as e:
            results.append({"error": str(e)})
    print(json.dumps(results))


if __name__ == "__main__":
    main()
