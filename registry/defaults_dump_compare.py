#!/usr/bin/env python3
"""Sets the program's typed settings record, written as JSON, beside Python's own reading of
defaults.toml, key for key and value for value. Sizes written as texts ("64 KiB"), signatures
written in hexadecimal and code-point ranges ("200B-200F") are converted here by their own
rules, independently of the program's converters.

Usage: defaults_dump_compare.py typed.json defaults.toml. Exits 77 (skipped) without tomllib.
"""
import json
import math
import re
import struct
import sys

try:
    import tomllib
except ImportError:
    print("skipped: this python3 has no tomllib (needs 3.11 or later)")
    sys.exit(77)

UNITS = {"": 1, "B": 1, "KiB": 1 << 10, "MiB": 1 << 20, "GiB": 1 << 30, "TiB": 1 << 40}

failures = []


def size_of(text):
    match = re.fullmatch(r"\s*([\d_ ]*\d[\d_ ]*)\s*([A-Za-z]*)\s*", text)
    if not match or match.group(2) not in UNITS:
        return None
    return int(re.sub(r"[_ ]", "", match.group(1))) * UNITS[match.group(2)]


def hex_of(text):
    pieces = text.split()
    if not pieces or not all(re.fullmatch(r"[0-9A-Fa-f]{2}", p) for p in pieces):
        return None
    return [int(p, 16) for p in pieces]


def range_of(text):
    first, _, last = text.partition("-")
    first = int(first.strip(), 16)
    return [first, int(last.strip(), 16) if last else first]


def same_number(typed, written):
    if isinstance(written, bool) or isinstance(typed, bool):
        return typed is written
    if typed is None:  # JSON has no infinities
        return isinstance(written, float) and not math.isfinite(written)
    if typed == written:
        return True
    # A 32-bit real field holds the written value rounded to 32 bits.
    return struct.unpack("f", struct.pack("f", written))[0] == typed


def compare(typed, written, path):
    where = ".".join(path) or "(root)"
    if isinstance(written, dict):
        if not isinstance(typed, dict):
            failures.append(f"{where}: a table written, {type(typed).__name__} read")
            return
        for key in sorted(set(typed) | set(written)):
            if key not in typed:
                failures.append(f"{where}.{key}: written, not in the typed record")
            elif key not in written:
                failures.append(f"{where}.{key}: in the typed record, not written")
            else:
                compare(typed[key], written[key], path + [key])
    elif isinstance(written, list):
        if not isinstance(typed, list) or len(typed) != len(written):
            failures.append(f"{where}: list {written!r} read as {typed!r}")
            return
        for i, (t, w) in enumerate(zip(typed, written)):
            compare(t, w, path + [str(i)])
    elif isinstance(written, str):
        if isinstance(typed, str):
            ok = typed == written
        elif isinstance(typed, int):
            ok = size_of(written) == typed
        elif isinstance(typed, list) and len(typed) == 2 and path[-2:-1] == ["hidden_chars"]:
            ok = range_of(written) == typed
        elif isinstance(typed, list):
            ok = hex_of(written) == typed
        else:
            ok = False
        if not ok:
            failures.append(f"{where}: {written!r} read as {typed!r}")
    elif isinstance(written, (int, float)):
        if not same_number(typed, written):
            failures.append(f"{where}: {written!r} read as {typed!r}")
    else:
        failures.append(f"{where}: a value of kind {type(written).__name__} in the table")


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        typed = json.load(f)
    with open(sys.argv[2], "rb") as f:
        written = tomllib.load(f)
    compare(typed, written, [])
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    print(f"{sys.argv[2]}: the typed record matches key for key")
    return 0


if __name__ == "__main__":
    sys.exit(main())
