#!/usr/bin/env python3
"""Reads a key=value exchange file of the plugin helper the way an independent reader would and
checks its form: UTF-8 without a byte-order mark, CRLF between lines and none after the last, no
bare CR or LF, every line key=value, each key once, and the keys in an order the file kind allows.
Prints one JSON array with an entry per file: {"pairs": [[key, value], ...]} or {"error": reason}.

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


def read(kind, path):
    data = open(path, "rb").read()
    if data.startswith(b"\xef\xbb\xbf"):
        raise Fault("byte-order mark")
    if data.endswith(b"\r\n") or data.endswith(b"\n") or data.endswith(b"\r"):
        raise Fault("line end after the last line")
    text = data.decode("utf-8")
    pairs = []
    for line in text.split("\r\n"):
        if "\r" in line or "\n" in line:
            raise Fault("bare CR or LF in line %r" % line)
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
