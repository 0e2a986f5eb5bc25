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


def literal(data):
    """C++ string literals of UTF-8 bytes, a line of source each 100 bytes or so; quotes,
    backslashes and control bytes as three-digit octal escapes, which no following character
    can extend. Characters are never split across literals."""
    pieces, piece, size = [], [], 0
    for char in data.decode("utf-8"):
        code = ord(char)
        piece.append(f"\\{code:03o}" if code < 0x20 or code == 0x7F or char in '"\\' else char)
        size += 1
        if size >= 100:
            pieces.append('    "' + "".join(piece) + '"')
            piece, size = [], 0
    if piece or not pieces:
        pieces.append('    "' + "".join(piece) + '"')
    return pieces


def main(argv):
    out_path, pairs = argv[1], argv[2:]
    lines = [
        "// Written by cmake/kx_catalogue_entries.py from registry/tables/messages.*.toml.",
        '#include "registry/catalogue_entries.hpp"',
        "",
        "#include <cstddef>",
        "#include <cstdint>",
        "#include <vector>",
        "",
        "namespace registry::embedded {",
        "namespace {",
        "",
        "// The tables hold offsets, not addresses: a start has nothing of them to relocate. Entry i",
        "// is offsets[4i] … offsets[4i+3]: where its key starts in the bytes and its size, then the",
        "// same of its text.",
        "template <std::size_t Bytes, std::size_t Offsets>",
        "std::vector<CatalogueEntry> expand(const char (&bytes)[Bytes], const std::uint32_t (&offsets)[Offsets]) {",
        "  const std::string_view all(bytes, Bytes - 1);",
        "  std::vector<CatalogueEntry> entries;",
        "  entries.reserve(Offsets / 4);",
        "  for (std::size_t i = 0; i + 3 < Offsets; i += 4) {",
        "    entries.push_back({all.substr(offsets[i], offsets[i + 1]), all.substr(offsets[i + 2], offsets[i + 3])});",
        "  }",
        "  return entries;",
        "}",
        "",
    ]
    found = []
    for pair in pairs:
        code, path = pair.split("=", 1)
        table = entries(path)
        if table is None:
            continue
        found.append(code)
        data, offsets = bytearray(), []
        for key, text in table:
            for part in (key.encode("utf-8"), text.encode("utf-8")):
                offsets += [len(data), len(part)]
                data += part
        lines.append(f"constexpr char k_{code}_bytes[] =")
        lines.extend(literal(bytes(data)))
        lines[-1] += ";"
        lines.append(f"constexpr std::uint32_t k_{code}_offsets[] = {{")
        for i in range(0, len(offsets), 16):
            lines.append("    " + ", ".join(str(n) for n in offsets[i:i + 16]) + ",")
        lines.append("};")
    lines.append("}  // namespace")
    lines.append("")
    lines.append("std::optional<std::span<const CatalogueEntry>> catalogue_entries(std::string_view code) {")
    for code in found:
        lines.append(f'  if (code == "{code}") {{')
        lines.append(f"    static const std::vector<CatalogueEntry> entries = expand(k_{code}_bytes, k_{code}_offsets);")
        lines.append("    return std::span<const CatalogueEntry>(entries);")
        lines.append("  }")
    lines.append("  return std::nullopt;")
    lines.append("}")
    lines.append("")
    lines.append("}  // namespace registry::embedded")
    with open(out_path, "w", encoding="utf-8") as file:
        file.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
