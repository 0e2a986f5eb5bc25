#pragma once

// Settings records of the windowed application: [app] and its sub-tables for previews,
// shortcuts, the brand mark, the demonstration screens, fonts, colours and screen metrics.
// The readers check kinds and widths only; what the values mean is checked by the settings
// validation after the whole record has been read.

#include "registry/defaults/app_window.hpp"
#include "registry/record.hpp"
#include "registry/units.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace registry::defaults {

// [app.preview]: extensions, lower case and without the dot, of entries that are previewed.
struct AppPreview {
  std::vector<std::string> image;
  std::vector<std::string> text;

  friend bool operator==(const AppPreview&, const AppPreview&) = default;
};
inline auto record_fields(record::Of<AppPreview>) {
  using record::field;
  return record::fields<AppPreview>("AppPreview", field("image", &AppPreview::image),
                                    field("text", &AppPreview::text));
}

// [app.keys]: shortcuts, each one character pressed with the Command key.
struct AppKeys {
  std::string palette;
  std::string open;
  std::string compress;
  std::string search;
  std::string settings;

  friend bool operator==(const AppKeys&, const AppKeys&) = default;
};
inline auto record_fields(record::Of<AppKeys>) {
  using record::field;
  return record::fields<AppKeys>("AppKeys", field("palette", &AppKeys::palette),
                                 field("open", &AppKeys::open), field("compress", &AppKeys::compress),
                                 field("search", &AppKeys::search),
                                 field("settings", &AppKeys::settings));
}

struct AppTheme;

// A colour of the theme as drawn: three 8-bit channels.
struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;

  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// "#RRGGBB" with hexadecimal digits of either case; nothing else (no short form, no alpha,
// no names, no spaces).
[[nodiscard]] std::optional<Rgb> parse_hex_color(std::string_view text);

// [app.brand]: the product mark and the icons the build makes from it.
struct AppBrand {
  std::string logo;  // SVG; "currentColor" and "AccentColor" stand for theme colours
  std::string dir;
  std::string png;   // file-name pattern with {size}
  std::vector<std::uint32_t> sizes;
  std::string ico;
  std::vector<std::uint32_t> ico_sizes;
  std::string icns;
  std::map<std::string, std::uint32_t> icns_types;  // ICNS entry type → side in pixels
  std::uint32_t window = 0;
  float mark = 0;    // share of the side that the mark takes
  float corner = 0;  // corner radius as a share of the side

  // The mark in the theme's colours: "currentColor" becomes `ink`, then "AccentColor" `accent`.
  [[nodiscard]] static std::string paint(std::string_view svg, const AppTheme& theme);

  friend bool operator==(const AppBrand&, const AppBrand&) = default;
};
inline auto record_fields(record::Of<AppBrand>) {
  using record::field;
  return record::fields<AppBrand>(
      "AppBrand", field("logo", &AppBrand::logo), field("dir", &AppBrand::dir),
      field("png", &AppBrand::png), field("sizes", &AppBrand::sizes), field("ico", &AppBrand::ico),
      field("ico_sizes", &AppBrand::ico_sizes), field("icns", &AppBrand::icns),
      field("icns_types", &AppBrand::icns_types), field("window", &AppBrand::window),
      field("mark", &AppBrand::mark), field("corner", &AppBrand::corner));
}

// One file of a sample archive of the demonstration.
struct DemoFile {
  std::string path;  // inside the archive, parts joined by "/"
  units::ByteSize size;
  std::uint8_t squeeze = 0;  // percent by which the content compresses
  std::uint32_t age = 0;     // days since the last change

  friend bool operator==(const DemoFile&, const DemoFile&) = default;
};
inline auto record_fields(record::Of<DemoFile>) {
  using record::field;
  return record::fields<DemoFile>("DemoFile", field("path", &DemoFile::path),
                                  field("size", &DemoFile::size),
                                  field("squeeze", &DemoFile::squeeze), field("age", &DemoFile::age));
}

// [[app.demo.archives]]: one sample archive.
struct DemoArchive {
  std::string name;
  std::vector<DemoFile> files;

  friend bool operator==(const DemoArchive&, const DemoArchive&) = default;
};
inline auto record_fields(record::Of<DemoArchive>) {
  using record::field;
  return record::fields<DemoArchive>("DemoArchive", field("name", &DemoArchive::name),
                                     field("files", &DemoArchive::files));
}

// [app.demo]: the demonstration of the screens with sample data (debug builds) and the
// screenshot tooling that captures them.
struct AppDemo {
  std::string flag;
  std::string lang_flag;
  std::vector<std::string> screens;
  std::string dir;     // folder of the main sample archive shown on the archive screen
  std::string select;  // entry selected there
  std::string palette_query;
  std::size_t first_step = 0;  // counted from 0
  std::size_t wizard_step = 0;
  std::string ready;  // line written when a screen can be captured
  std::string shots;
  std::string shot;
  std::string shot_lang;
  std::string shot_mockup;
  std::string mockups;
  std::string mockup_suffix;
  std::string mockup_script;
  std::uint64_t settle_ms = 0;
  std::uint64_t wait_s = 0;
  std::vector<DemoArchive> archives;  // the first is the main one

  friend bool operator==(const AppDemo&, const AppDemo&) = default;
};
inline auto record_fields(record::Of<AppDemo>) {
  using record::field;
  return record::fields<AppDemo>(
      "AppDemo", field("flag", &AppDemo::flag), field("lang_flag", &AppDemo::lang_flag),
      field("screens", &AppDemo::screens), field("dir", &AppDemo::dir),
      field("select", &AppDemo::select), field("palette_query", &AppDemo::palette_query),
      field("first_step", &AppDemo::first_step).usize(),
      field("wizard_step", &AppDemo::wizard_step).usize(), field("ready", &AppDemo::ready),
      field("shots", &AppDemo::shots), field("shot", &AppDemo::shot),
      field("shot_lang", &AppDemo::shot_lang), field("shot_mockup", &AppDemo::shot_mockup),
      field("mockups", &AppDemo::mockups), field("mockup_suffix", &AppDemo::mockup_suffix),
      field("mockup_script", &AppDemo::mockup_script), field("settle_ms", &AppDemo::settle_ms),
      field("wait_s", &AppDemo::wait_s), field("archives", &AppDemo::archives));
}

// [app.font]: the interface's font families and the font files the build embeds.
struct AppFont {
  std::string sans;
  std::string mono;
  std::string dir;
  std::vector<std::string> files;  // handed to the window toolkit in this order
  std::string license;

  friend bool operator==(const AppFont&, const AppFont&) = default;
};
inline auto record_fields(record::Of<AppFont>) {
  using record::field;
  return record::fields<AppFont>("AppFont", field("sans", &AppFont::sans),
                                 field("mono", &AppFont::mono), field("dir", &AppFont::dir),
                                 field("files", &AppFont::files),
                                 field("license", &AppFont::license));
}

// [app.theme]: the interface colours, each kept as the text "#RRGGBB" exactly as written.
struct AppTheme {
  std::string ground;
  std::string surface;
  std::string ink;
  std::string muted;
  std::string faint;
  std::string line;
  std::string line_soft;
  std::string border;
  std::string field;
  std::string field_border;
  std::string accent;
  std::string accent_hover;
  std::string accent_soft;
  std::string on_accent;
  std::string selection;
  std::string success;
  std::string success_soft;
  std::string warn_soft;
  std::string warn_border;
  std::string warn_ink;
  std::string warn_text;
  std::string warn_icon;
  std::string danger;
  std::string skeleton;
  std::string skeleton_strong;
  std::string scrim;

  friend bool operator==(const AppTheme&, const AppTheme&) = default;
};
inline auto record_fields(record::Of<AppTheme>) {
  using record::field;
  return record::fields<AppTheme>(
      "AppTheme",
      field("ground", &AppTheme::ground),
      field("surface", &AppTheme::surface),
      field("ink", &AppTheme::ink),
      field("muted", &AppTheme::muted),
      field("faint", &AppTheme::faint),
      field("line", &AppTheme::line),
      field("line_soft", &AppTheme::line_soft),
      field("border", &AppTheme::border),
      field("field", &AppTheme::field),
      field("field_border", &AppTheme::field_border),
      field("accent", &AppTheme::accent),
      field("accent_hover", &AppTheme::accent_hover),
      field("accent_soft", &AppTheme::accent_soft),
      field("on_accent", &AppTheme::on_accent),
      field("selection", &AppTheme::selection),
      field("success", &AppTheme::success),
      field("success_soft", &AppTheme::success_soft),
      field("warn_soft", &AppTheme::warn_soft),
      field("warn_border", &AppTheme::warn_border),
      field("warn_ink", &AppTheme::warn_ink),
      field("warn_text", &AppTheme::warn_text),
      field("warn_icon", &AppTheme::warn_icon),
      field("danger", &AppTheme::danger),
      field("skeleton", &AppTheme::skeleton),
      field("skeleton_strong", &AppTheme::skeleton_strong),
      field("scrim", &AppTheme::scrim));
}

// [app.layout]: screen metrics in logical pixels.
struct AppLayout {
  // heights of clickable things and rows
  float target = 0;
  float control = 0;
  float row = 0;
  float palette_row = 0;
  // corner radii
  float radius = 0;
  float radius_soft = 0;
  float radius_card = 0;
  float radius_palette = 0;
  float radius_dialog = 0;
  float radius_small = 0;
  float radius_pill = 0;
  float radius_sketch = 0;
  float radius_sketch_block = 0;
  // strokes
  float hairline = 0;
  float drop_border = 0;
  float dash = 0;
  // gaps and paddings
  float xs = 0;
  float gap_tiny = 0;
  float gap_small = 0;
  float gap_compact = 0;
  float gap_row = 0;
  float gap = 0;
  float gap_mid = 0;
  float pad = 0;
  float pad_dialog = 0;
  float pad_large = 0;
  float gap_section = 0;
  float pad_page = 0;
  float pad_huge = 0;
  float pad_nav = 0;
  float pad_button = 0;
  float pad_cta = 0;
  float pill_x = 0;
  float pill_y = 0;
  float kbd_x = 0;
  float kbd_y = 0;
  // text sizes
  float text = 0;
  float text_small = 0;
  float text_tiny = 0;
  float text_large = 0;
  float text_lead = 0;
  float text_input = 0;
  float heading = 0;
  float title = 0;
  // icon and mark sizes
  float icon_small = 0;
  float icon = 0;
  float icon_large = 0;
  float radio = 0;
  float count = 0;
  float badge = 0;
  float logo = 0;
  float drop_icon = 0;
  // widths of panels and columns
  float sidebar = 0;
  float inspector = 0;
  float preview = 0;
  float content = 0;
  float narrow = 0;
  float progress = 0;
  float history_date = 0;
  float history_op = 0;
  float dialog = 0;
  float palette = 0;
  float palette_top = 0;
  // counts
  float list_rows = 0;
  float notice_rows = 0;
  std::size_t hash_chars = 0;
  // search fields, focus and dimming
  float search = 0;
  float archive_search = 0;
  float focus_width = 0;
  float scrim_alpha = 0;
  // document sketch; line widths are shares of its width
  float sketch_title = 0;
  std::array<float, 3> sketch_lines{};
  float sketch_block = 0;
  float sketch_ratio = 0;
  // shares of the archive table's columns
  std::array<std::uint16_t, 4> columns{};
  std::array<std::uint16_t, 3> columns_advanced{};

  friend bool operator==(const AppLayout&, const AppLayout&) = default;
};
inline auto record_fields(record::Of<AppLayout>) {
  using record::field;
  return record::fields<AppLayout>(
      "AppLayout",
      field("target", &AppLayout::target),
      field("control", &AppLayout::control),
      field("row", &AppLayout::row),
      field("palette_row", &AppLayout::palette_row),
      field("radius", &AppLayout::radius),
      field("radius_soft", &AppLayout::radius_soft),
      field("radius_card", &AppLayout::radius_card),
      field("radius_palette", &AppLayout::radius_palette),
      field("radius_dialog", &AppLayout::radius_dialog),
      field("radius_small", &AppLayout::radius_small),
      field("radius_pill", &AppLayout::radius_pill),
      field("radius_sketch", &AppLayout::radius_sketch),
      field("radius_sketch_block", &AppLayout::radius_sketch_block),
      field("hairline", &AppLayout::hairline),
      field("drop_border", &AppLayout::drop_border),
      field("dash", &AppLayout::dash),
      field("xs", &AppLayout::xs),
      field("gap_tiny", &AppLayout::gap_tiny),
      field("gap_small", &AppLayout::gap_small),
      field("gap_compact", &AppLayout::gap_compact),
      field("gap_row", &AppLayout::gap_row),
      field("gap", &AppLayout::gap),
      field("gap_mid", &AppLayout::gap_mid),
      field("pad", &AppLayout::pad),
      field("pad_dialog", &AppLayout::pad_dialog),
      field("pad_large", &AppLayout::pad_large),
      field("gap_section", &AppLayout::gap_section),
      field("pad_page", &AppLayout::pad_page),
      field("pad_huge", &AppLayout::pad_huge),
      field("pad_nav", &AppLayout::pad_nav),
      field("pad_button", &AppLayout::pad_button),
      field("pad_cta", &AppLayout::pad_cta),
      field("pill_x", &AppLayout::pill_x),
      field("pill_y", &AppLayout::pill_y),
      field("kbd_x", &AppLayout::kbd_x),
      field("kbd_y", &AppLayout::kbd_y),
      field("text", &AppLayout::text),
      field("text_small", &AppLayout::text_small),
      field("text_tiny", &AppLayout::text_tiny),
      field("text_large", &AppLayout::text_large),
      field("text_lead", &AppLayout::text_lead),
      field("text_input", &AppLayout::text_input),
      field("heading", &AppLayout::heading),
      field("title", &AppLayout::title),
      field("icon_small", &AppLayout::icon_small),
      field("icon", &AppLayout::icon),
      field("icon_large", &AppLayout::icon_large),
      field("radio", &AppLayout::radio),
      field("count", &AppLayout::count),
      field("badge", &AppLayout::badge),
      field("logo", &AppLayout::logo),
      field("drop_icon", &AppLayout::drop_icon),
      field("sidebar", &AppLayout::sidebar),
      field("inspector", &AppLayout::inspector),
      field("preview", &AppLayout::preview),
      field("content", &AppLayout::content),
      field("narrow", &AppLayout::narrow),
      field("progress", &AppLayout::progress),
      field("history_date", &AppLayout::history_date),
      field("history_op", &AppLayout::history_op),
      field("dialog", &AppLayout::dialog),
      field("palette", &AppLayout::palette),
      field("palette_top", &AppLayout::palette_top),
      field("list_rows", &AppLayout::list_rows),
      field("notice_rows", &AppLayout::notice_rows),
      field("hash_chars", &AppLayout::hash_chars).usize(),
      field("search", &AppLayout::search),
      field("archive_search", &AppLayout::archive_search),
      field("focus_width", &AppLayout::focus_width),
      field("scrim_alpha", &AppLayout::scrim_alpha),
      field("sketch_title", &AppLayout::sketch_title),
      field("sketch_lines", &AppLayout::sketch_lines),
      field("sketch_block", &AppLayout::sketch_block),
      field("sketch_ratio", &AppLayout::sketch_ratio),
      field("columns", &AppLayout::columns),
      field("columns_advanced", &AppLayout::columns_advanced));
}

// [app]: the windowed application.
struct App {
  std::string state_name;   // in the configuration folder
  std::string preview_dir;  // in the data folder
  std::size_t recent_max = 0;
  std::uint64_t progress_ms = 0;
  units::ByteSize preview_max;
  std::size_t preview_text_chars = 0;
  units::ByteSize auto_check_max;
  std::vector<std::string> languages;
  std::size_t choice_columns = 0;
  std::vector<std::string> later;  // features shown but not usable yet
  AppOsOpen os_open;
  AppView view;
  AppWindow window;
  AppPreview preview;
  AppKeys keys;
  AppBrand brand;
  AppDemo demo;
  AppFont font;
  AppTheme theme;
  AppLayout layout;

  friend bool operator==(const App&, const App&) = default;
};
inline auto record_fields(record::Of<App>) {
  using record::field;
  return record::fields<App>(
      "App", field("state_name", &App::state_name), field("preview_dir", &App::preview_dir),
      field("recent_max", &App::recent_max).usize(), field("progress_ms", &App::progress_ms),
      field("preview_max", &App::preview_max),
      field("preview_text_chars", &App::preview_text_chars).usize(),
      field("auto_check_max", &App::auto_check_max), field("languages", &App::languages),
      field("choice_columns", &App::choice_columns).usize(), field("later", &App::later),
      field("os_open", &App::os_open), field("view", &App::view), field("window", &App::window),
      field("preview", &App::preview), field("keys", &App::keys), field("brand", &App::brand),
      field("demo", &App::demo), field("font", &App::font), field("theme", &App::theme),
      field("layout", &App::layout));
}

}  // namespace registry::defaults
