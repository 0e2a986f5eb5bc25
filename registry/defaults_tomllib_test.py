#!/usr/bin/env python3
"""Reads registry/tables/defaults.toml with Python's own TOML reader, independently of the
program's parser, and checks what a hand-edited table most easily gets wrong: sections and keys
written out of the settings record's order, look-alike characters, sums of the sample sizes, the
release key's form, and file-type lists, signatures and profiles that would fail validation.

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

# Records whose keys the table writes in declaration order. A sub-table written with a header
# of its own necessarily follows the plain keys of its parent, so plain keys and sub-tables are
# each checked against the declared order on their own.
KEY_ORDER = {
    ("user",): ["editable"],
    ("mode",): ["default", "order"],
    ("profile",): ["default", "order", "user_file", "user_max", "name_max"],
    ("formats",): ["planned", "order", "write"],
    ("junk",): ["enabled", "masks"],
    ("compress",): ["keep_ratio"],
    ("kdf",): ["default_profile", "profiles"],
    ("hidden",): ["default_profile"],
    ("crypto",): ["write_suite"],
    ("padding",): ["buckets"],
    ("recovery",): ["default_pct", "presets_pct", "stripe_data"],
    ("volumes",): ["name_width", "default_preset", "order", "presets", "parity_default",
                   "parity_presets"],
    ("limits",): ["header_max", "chunk_size_log2", "index_plain_max", "entries_max",
                  "name_max_bytes", "depth_max", "xattr_max", "slots_max", "kdf_mem_max_kib",
                  "kdf_t_max", "volumes_max", "rec_block_size", "extract_ratio_warn"],
    ("extract",): ["reserve", "on_collision", "smart", "dir_rename_from", "open_folder",
                   "trash_archive"],
    ("threads",): ["max", "mem_budget_pct"],
    ("types",): ["precompressed", "risky", "decoy"],
    ("types", "precompressed"): ["extensions", "magic"],
    ("meta",): ["btime", "atime", "unix_mode", "win_attrs", "xattr", "acl"],
    ("links",): ["symlinks", "hardlinks"],
    ("ads",): ["keep"],
    ("motw",): ["mode", "min_zone"],
    ("quarantine",): ["propagate"],
    ("names",): ["restore_nfd", "rename_pattern", "rename_max", "hidden_chars"],
    ("salvage",): ["name_prefix", "name_width"],
    ("log",): ["retention_days", "copy_next_to_archive", "dir_name", "file_ext"],
    ("history",): ["ops", "max"],
    ("keys",): ["service", "windows_target", "index_name", "kdf_profile", "ad", "version"],
    ("undo",): ["dir_name", "journal_name", "stash_name", "depth", "stash_max",
                "retention_days"],
    ("foreign",): ["formats", "magic", "mem_max", "codec_mem_percent", "time_max_secs",
                   "frame_max", "chunk", "stderr_max", "write_rate", "file_mode", "dir_mode",
                   "locales"],
    ("suggest",): ["mail_preset", "fs_profile"],
    ("cli",): ["settings_name", "progress_ms", "exit"],
    ("cli", "exit"): ["ok", "partial", "usage", "failed", "wrong_password", "damaged",
                      "cancelled", "needs_newer", "no_space", "not_supported", "declined"],
    ("estimate",): ["sample", "per_file"],
    ("app",): ["state_name", "preview_dir", "recent_max", "progress_ms", "preview_max",
               "preview_text_chars", "auto_check_max", "languages", "choice_columns", "later",
               "os_open", "view", "window", "preview", "keys", "brand", "demo", "font", "theme",
               "layout"],
    ("app", "os_open"): ["extract", "quit_when_ok", "cold_ms", "fresh", "show_after_ms"],
    ("app", "view"): ["default", "order"],
    ("app", "window"): ["width", "height", "min_width", "min_height", "fit_margin"],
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
    ("update", "apply"): ["wait_secs", "poll_ms", "notice_secs", "installer_args",
                          "relaunch_switch", "apply_arg", "expect_arg", "helper_arg",
                          "staged_name", "backup_name", "plan_name", "mount_dir", "stage_dir",
                          "helper_dir", "plist", "plist_id", "plist_version", "version_args",
                          "attach", "detach", "verify", "copy", "unzip", "list",
                          "relaunch"],
    ("platform",): ["windows", "macos", "linux", "unix"],
    ("platform", "windows"): ["reserved_names", "reserved_suffix", "forbidden_replace",
                              "control_replace", "trailing_replace", "verbatim_prefix",
                              "verbatim_unc_prefix", "unc_prefix", "attrs_mask", "zone_stream",
                              "zone_section", "zone_key", "referrer_key", "host_key", "log_base",
                              "data_base", "config_base", "open_with", "version_lang"],
    ("platform", "macos"): ["quarantine_xattr", "xattr_prefixes", "log_base", "data_base",
                            "config_base", "open_with"],
    ("platform", "linux"): ["xattr_prefixes", "log_base", "data_base", "config_base",
                            "open_with", "share_base", "runtime_base"],
    ("platform", "unix"): ["mode_mask"],
    ("portable",): ["marker_ext", "data_dir", "bundle_ext", "bundle_exe_dir", "disabled",
                    "saved_passwords", "passwords_name"],
    ("package",): ["disabled"],
    ("open_with",): ["prog_id", "own_prog_id", "windows_classes", "windows_registered",
                     "windows_capabilities", "windows_default_page", "macos_wait_secs", "types",
                     "own_mime"],
    ("menu",): ["enabled", "compress_arg", "extract_arg", "gather_ms", "gather_poll_ms",
                "gather_stale_s", "gather_dir", "gather_lock", "windows_compress",
                "windows_extract", "windows_multi", "windows_choice_key", "windows_choice_name",
                "windows_choice_on", "windows_choice_off", "macos_compress", "macos_extract",
                "macos_compress_types", "macos_settings", "linux_service_menu", "linux_scripts"],
    ("testing",): ["cores", "ram_total", "ram_free"],
}

# Maps whose every entry is one record.
ENTRY_KEYS = {
    ("kdf", "profiles"): ["m_kib", "t", "p"],
    ("fs",): ["names", "xattr", "ads", "hardlinks", "symlinks", "case_sensitive",
              "max_file_size"],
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


def header_paths(text):
    """The key paths of the [table] and [[array]] headers of a TOML text, read by tomllib."""
    paths = set()
    for line in text.splitlines():
        match = re.match(r"\[\[?([^\]]+)\]\]?", line)
        if not match:
            continue
        node, path = tomllib.loads(f"[{match.group(1)}]"), ()
        while node:
            (key, node), = node.items()
            path += (key,)
            paths.add(path)
    return paths


def dig(table, path):
    for key in path:
        table = table[key]
    return table


def hex_bytes(text):
    pieces = text.split()
    check(pieces and all(re.fullmatch(r"[0-9A-Fa-f]{2}", p) for p in pieces), f"hex {text!r}")
    return bytes(int(p, 16) for p in pieces)


def check_file_types(d):
    """Lists that the readers accept as they are and that only the settings validation would
    refuse later: extensions, signatures, character ranges, profile names, exit codes."""
    for where in (("types", "precompressed"), ("types", "risky"), ("types", "decoy")):
        extensions = dig(d, where)["extensions"]
        check(all(re.fullmatch(r"[a-z0-9]+", e) for e in extensions), f"{where}: extension form")
        check(len(set(extensions)) == len(extensions), f"{where}: an extension twice")
    signatures = d["types"]["precompressed"]["magic"] + d["foreign"]["magic"]
    names = [m["name"] for m in signatures]
    check(all(f in names for f in d["foreign"]["formats"]), "foreign.formats: a name without signature")
    check(max(m["offset"] + len(hex_bytes(m["hex"])) for m in signatures) == 262, "sniff length")
    for item in d["names"]["hidden_chars"]:
        first, _, last = item.partition("-")
        first, last = int(first, 16), int(last or first, 16)
        check(first <= last <= 0x10FFFF and not (0xD800 <= first <= 0xDFFF), f"range {item}")
    seen = {}
    for profile, entry in d["fs"].items():
        for name in entry["names"]:
            check(name == name.lower() and name not in seen, f"fs.{profile}: {name}")
            seen[name] = profile
    codes = list(d["cli"]["exit"].values())
    check(codes == list(range(11)), f"cli.exit {codes}")
    open_types = [e for t in d["open_with"]["types"] for e in t["ext"]]
    check(len(set(open_types)) == len(open_types), "open_with.types: an extension twice")
    mimes = [d["open_with"]["own_mime"]] + [m for t in d["open_with"]["types"] for m in t.get("mime", [])]
    check(len(set(mimes)) == len(mimes) and all(re.fullmatch(r"[a-z0-9][a-z0-9.+-]*/[a-z0-9][a-z0-9.+-]*", m)
                                                for m in mimes), "open_with: media types")


def main():
    path = Path(sys.argv[1]) if len(sys.argv) > 1 else \
        Path(__file__).resolve().parent / "tables" / "defaults.toml"
    text = path.read_text(encoding="utf-8")
    d = tomllib.loads(text)
    headed_paths = header_paths(text)

    check(in_order(list(d), ROOT_ORDER), f"sections out of order or unknown: {list(d)}")
    for where, declared in KEY_ORDER.items():
        table = dig(d, where)
        written = list(table)
        check(set(written) <= set(declared), f"[{'.'.join(where)}] unknown keys: {written}")
        headed = [k for k in written if where + (k,) in headed_paths]
        plain = [k for k in written if k not in headed]
        check(in_order(plain, declared) and in_order(headed, declared),
              f"[{'.'.join(where)}] keys out of order: {written}")

    for where, declared in ENTRY_KEYS.items():
        for name, entry in dig(d, where).items():
            check(in_order(list(entry), declared), f"[{'.'.join(where + (name,))}] keys: {list(entry)}")

    check_file_types(d)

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
