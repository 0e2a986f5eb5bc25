/*
 * Builds a complete FsSettings from literals, so a test can take it and change single fields. The
 * compound extensions are the exception and are read from the fixed registry. The settings test
 * compares the result with the loaded tables, so a change there has to be repeated here.
 */
#pragma once

// The settings of this component with the values of the embedded defaults table, for tests and
// benchmarks.

#include "core-fs/settings.hpp"
#include "registry/registry.hpp"

namespace core_fs::testing {

inline FsSettings default_settings() {
  FsSettings s;
  s.limits = {1024, 512};
  s.names.rename_pattern = "{stem} ({n}){ext}";
  s.names.rename_max = 9999;
  // Both ends are inclusive, so a single character repeats its value, and {0x200B, 0x200F} covers
  // five. The order counts too, since the settings test compares whole vectors.
  s.names.hidden_chars = {{0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C}, {0x115F, 0x1160},
                          {0x17B4, 0x17B5}, {0x180B, 0x180F}, {0x200B, 0x200F}, {0x202A, 0x202E},
                          {0x2060, 0x206F}, {0x3164, 0x3164}, {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0},
                          {0xFFF9, 0xFFFB}};
  s.types.risky_extensions = {"exe", "com", "scr", "pif", "bat", "cmd", "msi", "msp", "msix", "appx",
                              "cpl", "dll", "sys", "lnk", "url", "scf", "inf", "reg", "hta", "chm",
                              "js", "jse", "vbs", "vbe", "wsf", "wsh", "ps1", "psm1", "jar", "app",
                              "command", "sh", "pkg", "iso", "img", "vhd", "vhdx"};
  s.types.decoy_extensions = {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "odt", "ods",
                              "odp", "rtf", "txt", "csv", "htm", "html", "xml", "jpg", "jpeg",
                              "png", "gif", "bmp", "tif", "tiff", "webp", "heic", "mp3", "wav",
                              "mp4", "avi", "mov", "mkv", "zip", "rar", "7z"};
  s.platform_windows.reserved_names = {
      "CON",  "PRN",  "AUX",  "NUL",  "CONIN$", "CONOUT$", "COM0", "COM1", "COM2", "COM3", "COM4",
      "COM5", "COM6", "COM7", "COM8", "COM9",   "COM¹",    "COM²", "COM³", "LPT0", "LPT1", "LPT2",
      "LPT3", "LPT4", "LPT5", "LPT6", "LPT7",   "LPT8",    "LPT9", "LPT¹", "LPT²", "LPT³"};
  s.platform_windows.reserved_suffix = "_";
  // Each value is the full-width form of its key, 0xFEE0 higher: ":" is U+003A and its replacement
  // U+FF1A.
  s.platform_windows.forbidden_replace = {{"<", "＜"}, {">", "＞"}, {":", "："}, {"\"", "＂"},
                                          {"\\", "＼"}, {"|", "｜"}, {"?", "？"}, {"*", "＊"}};
  s.platform_windows.control_replace = "_";
  // The dot follows the same full-width rule, but the space maps to the visible sign U+2423.
  s.platform_windows.trailing_replace = {{".", "．"}, {" ", "␣"}};
  s.formats = FormatsSettings::from_defaults(registry::Registry::fixed().defaults().formats);
  return s;
}

}  // namespace core_fs::testing
