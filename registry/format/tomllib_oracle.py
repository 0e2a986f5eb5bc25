#!/usr/bin/env python3
"""Independent reading of the format table, for the C++ reader's tests.

Usage: tomllib_oracle.py TABLE.toml OURS.json

Reads TABLE.toml with Python's tomllib and compares it with OURS.json, the JSON dump of
what the C++ reader made of the same text. The dump omits optional fields that are absent
and writes a tag's value type back as its table text; a tag without `repeat` reads as false.
Exit status 0 when both readings agree; 1 with the first difference on standard error;
77 when this Python has no tomllib (3.11 and later have it), so the caller can skip.
"""
import json
import sys

try:
    import tomllib
except ImportError:
    sys.exit(77)


def canonical_type(text):
    # "fixed:016" and "fixed:+16" name the same type as "fixed:16".
    if text.startswith("fixed:"):
        return "fixed:" + str(int(text[len("fixed:"):]))
    return text


def normalize(value):
    """tomllib's reading in the shape of the dump: tag rows get their default `repeat`."""
    if isinstance(value, dict):
        out = {key: normalize(item) for key, item in value.items()}
        if {"id", "name", "type"} <= out.keys() and isinstance(out["type"], str):
            out["type"] = canonical_type(out["type"])
            out.setdefault("repeat", False)
        return out
    if isinstance(value, list):
        return [normalize(item) for item in value]
    return value


def first_difference(ours, theirs, path="$"):
    if type(ours) is not type(theirs):
        return f"{path}: ours {ours!r}, tomllib {theirs!r}"
    if isinstance(ours, dict):
        for key in sorted(ours.keys() | theirs.keys()):
            if key not in theirs:
                return f"{path}.{key}: only in ours"
            if key not in ours:
                return f"{path}.{key}: only in tomllib"
            found = first_difference(ours[key], theirs[key], f"{path}.{key}")
            if found:
                return found
        return None
    if isinstance(ours, list):
        if len(ours) != len(theirs):
            return f"{path}: {len(ours)} elements in ours, {len(theirs)} in tomllib"
        for index, (a, b) in enumerate(zip(ours, theirs)):
            found = first_difference(a, b, f"{path}[{index}]")
            if found:
                return found
        return None
    if ours != theirs:
        return f"{path}: ours {ours!r}, tomllib {theirs!r}"
    return None


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], "rb") as table:
        theirs = normalize(tomllib.load(table))
    with open(argv[2], "rb") as dump:
        ours = json.load(dump)
    difference = first_difference(ours, theirs)
    if difference:
        print(difference, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
