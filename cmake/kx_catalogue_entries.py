#!/usr/bin/env python3
"""Writes the message catalogues as flat, sorted (key, text) tables in C++.

A start then copies a catalogue's texts from these tables instead of reading its TOML: the
catalogues are most of what a start parses. The program still checks every text as it does
with a parsed catalogue, and reads the TOML itself whenever a table is missing here: when a
catalogue does not parse, holds anything but strings, or Python lacks tomllib.

    kx_catalogue_entries.py <out.cpp> <code>=<file.toml> ...
"""

import sys

try:
    import tomllib
except ImportError:  # Python before 3.11: every catalogue is read from its TOML
    tomllib = None


def flatten(table, prefix, texts):
    """Every string under its dotted path, depth-first, each table's keys in byte order; None
    when any value is not a string or a table (the TOML reading reports that)."""
    for key in sorted(table, key=lambda k: k.encode("utf-8")):
        value = table[key]
        path = f"{prefix}.{key}" if prefix else key
        if isinstance(value, dict):
            if flatten(value, path, texts) is None:
                return None
        elif isinstance(value, str):
            texts[path] = value
        else:
            return None
    return texts


def entries(path):
    if tomllib is None:
        return None
    try:
        with open(path, "rb") as file:
            document = tomllib.load(file)
    except (OSError, UnicodeDecodeError, tomllib.TOMLDecodeError):
        return None
    texts = flatten(document, "", {})
    if texts is None:
        return None
    return sorted(texts.items(), key=lambda item: item[0].encode("utf-8"))


def literal(text):
    """A C++ string literal of the text's UTF-8 bytes; quotes, backslashes and control bytes
    as three-digit octal escapes, which no following character can extend."""
    result = ['"']
    for char in text:
        code = ord(char)
        result.append(f"\\{code:03o}" if code < 0x20 or code == 0x7F or char in '"\\' else char)
    result.append('"sv')
    return "".join(result)


def main(argv):
    out_path, pairs = argv[1], argv[2:]
    lines = [
        "// Written by cmake/kx_catalogue_entries.py from registry/tables/messages.*.toml.",
        '#include "registry/catalogue_entries.hpp"',
        "",
        "#include <array>",
        "",
        "namespace registry::embedded {",
        "namespace {",
        "using namespace std::string_view_literals;",
    ]
    found = []
    for pair in pairs:
        code, path = pair.split("=", 1)
        table = entries(path)
        if table is None:
            continue
        found.append(code)
        lines.append(f"constexpr std::array<CatalogueEntry, {len(table)}> k_{code}_entries{{{{")
        lines.extend(f"    {{{literal(key)}, {literal(text)}}}," for key, text in table)
        lines.append("}};")
    lines.append("}  // namespace")
    lines.append("")
    lines.append("std::optional<std::span<const CatalogueEntry>> catalogue_entries(std::string_view code) {")
    for code in found:
        lines.append(f'  if (code == "{code}"sv) return std::span<const CatalogueEntry>(k_{code}_entries);')
    lines.append("  return std::nullopt;")
    lines.append("}")
    lines.append("")
    lines.append("}  // namespace registry::embedded")
    with open(out_path, "w", encoding="utf-8") as file:
        file.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
