#!/usr/bin/env python3
"""Reads registry/tables/defaults.toml with Python's own TOML reader, independently of the
program's parser, and checks what a hand-edited table most easily gets wrong: sections and keys
written out of the settings record's order, look-alike characters, sums of the sample sizes and
the release key's form.

Usage: defaults_tomllib_test.py [path/to/defaults.toml]. Exits 77 (skipped) without tomllib.
"""
import base64
import re
import sys
from pathlib import Path

try:
    import tomllib
except ImportError:  # Python before 3.11
    print("skipped: this python3 has no tomllib (needs 3.11 or later)")
    sys.exit(77)

ROOT_ORDER = [
    "user", "mode", "modes", "profile", "profiles", "formats", "junk", "compress", "kdf",
    "hidden", "crypto", "padding", "recovery", "volumes", "limits", "extract", "threads",
    "types", "meta", "links", "ads", "motw", "quarantine", "names", "salvage", "log",
    "history", "keys", "undo", "foreign", "fs", "suggest", "cli", "estimate", "app", "update",
    "platform", "portable", "package", "open_with", "menu", "testing",
]

# Records whose keys the table writes in declaration order (sub-tables the other settings
# records own may be missing here; those present must keep their places).
KEY_ORDER = {
    ("mode",): ["default", "order"],
    ("profile",): ["default", "order", "user_file", "user_max", "name_max"],
    ("formats",): ["planned", "order", "write"],
    ("junk",): ["enabled", "masks"],
    ("estimate",): ["sample", "per_file"],
    ("app",): ["state_name", "preview_dir", "recent_max", "progress_ms", "preview_max",
               "preview_text_chars", "auto_check_max", "languages", "choice_columns", "later",
               "os_open", "view", "window", "preview", "keys", "brand", "demo", "font", "theme",
               "layout"],
    ("app", "preview"): ["image", "text"],
    ("app", "keys"): ["palette", "open", "compress", "search", "settings"],
    ("app", "brand"): ["logo", "dir", "png", "sizes", "ico", "ico_sizes", "icns", "icns_types",
                       "window", "mark", "corner"],
    ("app", "demo"): ["flag", "lang_flag", "screens", "dir", "select", "palette_query",
                      "first_step", "wizard_step", "ready", "shots", "shot", "shot_lang",
                      "shot_mockup", "mockups", "mockup_suffix", "mockup_script", "settle_ms",
                      "wait_s", "archives"],
    ("app", "font"): ["sans", "mono", "dir", "files", "license"],
    ("update",): ["auto", "interval_hours", "manifest", "page", "os", "dir", "manifest_max",
                  "changelog", "changelog_max", "changelog_cache", "size_max", "connect_secs",
                  "stall_secs", "public_key", "key_env", "sig_ext", "launch", "apply", "fetch",
                  "cancel_poll_ms", "proxy", "proxy_args"],
    ("platform", "windows"): ["reserved_names", "reserved_suffix", "forbidden_replace",
                              "control_replace", "trailing_replace", "verbatim_prefix",
                              "verbatim_unc_prefix", "unc_prefix", "attrs_mask", "zone_stream",
                              "zone_section", "zone_key", "referrer_key", "host_key", "log_base",
                              "data_base", "config_base", "open_with", "version_lang"],
    ("menu",): ["enabled", "compress_arg", "extract_arg", "gather_ms", "gather_poll_ms",
                "gather_stale_s", "gather_dir", "gather_lock", "windows_compress",
                "windows_extract", "windows_multi", "windows_choice_key", "windows_choice_name",
                "windows_choice_on", "windows_choice_off", "macos_compress", "macos_extract",
                "macos_compress_types", "macos_settings"],
}

UNITS = {"": 1, "B": 1, "KiB": 1 << 10, "MiB": 1 << 20, "GiB": 1 << 30, "TiB": 1 << 40}

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def in_order(written, declared):
    """True when the written keys are a subsequence of the declared ones (nothing foreign,
    nothing out of place)."""
    it = iter(declared)
    return all(key in it for key in written)


def size(value):
    if isinstance(value, int):
        return value
    match = re.fullmatch(r"\s*(\d+)\s*([A-Za-z]*)\s*", value)
    return int(match.group(1)) * UNITS[match.group(2)]


def dig(table, path):
    for key in path:
        table = table[key]
    return table


def main():
    path = Path(sys.argv[1]) if len(sys.argv) > 1 else \
        Path(__file__).resolve().parent / "tables" / "defaults.toml"
    with open(path, "rb") as f:
        d = tomllib.load(f)

    check(in_order(list(d), ROOT_ORDER), f"sections out of order or unknown: {list(d)}")
    for where, declared in KEY_ORDER.items():
        try:
            written = list(dig(d, where))
        except KeyError:
            continue
        check(in_order(written, declared), f"[{'.'.join(where)}] keys out of order: {written}")

    layout = d["app"]["layout"]
    check(len(layout) == 76, f"app.layout has {len(layout)} keys")
    check(all(isinstance(v, (int, float)) for k, v in layout.items()
              if k not in ("sketch_lines", "columns", "columns_advanced")),
          "app.layout: a metric that is not a number")
    check(isinstance(layout["hash_chars"], int), "app.layout.hash_chars is not an integer")
    check(len(layout["sketch_lines"]) == 3 and len(layout["columns"]) == 4
          and len(layout["columns_advanced"]) == 3, "app.layout: list lengths")

    theme = d["app"]["theme"]
    check(len(theme) == 26, f"app.theme has {len(theme)} colours")
    for key, colour in theme.items():
        check(re.fullmatch(r"#[0-9A-F]{6}", colour) is not None, f"app.theme.{key} = {colour!r}")

    totals = [sum(size(f["size"]) for f in a["files"]) for a in d["app"]["demo"]["archives"]]
    check(totals == [36_602_880, 2_560_000, 3_440_640], f"demo totals {totals}")
    check(all(0 <= f["squeeze"] <= 100 for a in d["app"]["demo"]["archives"] for f in a["files"]),
          "demo squeeze above 100")
    paths = [f["path"] for a in d["app"]["demo"]["archives"] for f in a["files"]]
    check(len(paths) == 17, f"{len(paths)} demo files")
    check("Звіти/фото об\u02bcєкта.jpg" in paths, "the photo's apostrophe is not U+02BC")

    brand = d["app"]["brand"]
    stray = [s for s in brand["ico_sizes"] + list(brand["icns_types"].values()) + [brand["window"]]
             if s not in brand["sizes"]]
    check(not stray, f"app.brand sizes not in sizes: {stray}")

    windows = d["platform"]["windows"]
    names = windows["reserved_names"]
    check(len(names) == 32, f"{len(names)} reserved names")
    for device in ("COM", "LPT"):
        expected = [device + c for c in "0123456789\u00b9\u00b2\u00b3"]
        check([n for n in names if n.startswith(device)] == expected, f"{device} names")
    forbidden = windows["forbidden_replace"]
    check(set(forbidden) == set('<>:"\\|?*'), f"forbidden characters {sorted(forbidden)}")
    for char, replacement in forbidden.items():
        # Full-width forms stand 0xFEE0 above their ASCII originals.
        check(replacement == chr(ord(char) + 0xFEE0), f"replacement of {char!r}")
    check(windows["trailing_replace"] == {".": "\uff0e", " ": "\u2423"}, "trailing_replace")
    check(windows["verbatim_prefix"] == "\\\\?\\", "verbatim_prefix")
    check(windows["verbatim_unc_prefix"] == windows["verbatim_prefix"] + "UNC\\",
          "verbatim_unc_prefix")
    check(windows["unc_prefix"] == "\\\\", "unc_prefix")
    check(windows["attrs_mask"] == 0x01 | 0x02 | 0x04 | 0x20, "attrs_mask")

    update = d["update"]
    check(len(base64.b64decode(update["public_key"], validate=True)) == 32
          and len(update["public_key"]) == 44, "update.public_key is not 32 bytes of base64")
    check(update["fetch"][0] == "/usr/bin/curl" and update["fetch"][1] == "--disable"
          and update["fetch"][-2:] == ["--url", "{url}"] and len(update["fetch"]) == 24,
          "update.fetch")
    check(all(re.fullmatch(r"[^\\]*(\\[^\\]+)+", d["menu"][k])
              for k in ("gather_lock", "windows_compress", "windows_extract",
                        "windows_choice_key")), "menu: Windows keys need single backslashes")

    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    print(f"{path}: tomllib reads it; {len(KEY_ORDER)} records checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
