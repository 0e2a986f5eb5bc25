/*
 * Parses each embedded catalogue and holds it to fixed expectations. The Ukrainian base is
 * compared with a list of keys and placeholders kept here, and the other languages are then
 * compared with the base, so a change to the base reaches all of them. Some tests look at a
 * catalogue by itself, others at the result of laying it over the base with `over`. The raw text
 * is read a second time wherever order matters, because the parsed map is sorted by key.
 */
#include "registry/lang.hpp"
#include "registry/messages.hpp"

#include "embedded/messages_en.hpp"
#include "embedded/messages_uk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Checks the shipped catalogues against the contract the rest of the program relies on:
// every key the code looks up, its placeholders, the order of the text, the plural variants
// of each language and the few texts that are fixed wording.

namespace {

using registry::Messages;
using registry::messages::Plural;

// `RenderedTextsReadAsUsersSeeThem` expects this very name inside a rendered menu text, so the two
// change together.
constexpr std::string_view kContentsProduct = "Kestrix";

// Both views only point at their texts; the embedded data has to live as long as `kCatalogues`.
struct Catalogue {
  std::string_view code;
  std::string_view contents;
  [[nodiscard]] std::string_view text() const { return contents; }
};

// Every catalogue written so far, the base first; a language whose file is still empty is
// left out until it is translated.
std::vector<Catalogue> shipped_catalogues() {
  // The base goes in without the test for an empty text, so index 0 is "uk" in every case; the
  // loop then skips it to avoid a second copy.
  std::vector<Catalogue> shipped{{"uk", registry::embedded_catalogue("uk")}};
  for (std::string_view code : registry::kLanguageCodes) {
    if (code == "uk") continue;
    if (const auto text = registry::embedded_catalogue(code); !text.empty()) {
      shipped.push_back({code, text});
    }
  }
  return shipped;
}

// Several tests take index 1 for English. That holds only while "en" is the first code other than
// "uk" in `kLanguageCodes` that has a text, and
// `TranslationsLeaveNoUkrainianAndNoUntranslatedEnglish` asserts it.
const std::vector<Catalogue> kCatalogues = shipped_catalogues();

Messages parse(const Catalogue& catalogue) {
  // The name is built from the code, so a finding points to the right catalogue, such as
  // "messages.pl.toml" for "pl".
  const std::string file = "messages." + std::string(catalogue.code) + ".toml";
  auto result = Messages::parse(catalogue.text(), kContentsProduct, file);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().display());
  return std::move(result).value();
}

// Parses the base again on each call, so a test that needs it more than once keeps the result.
Messages base_catalogue() { return parse(kCatalogues[0]); }

// Every table of the base catalogue in text order, each with its keys in text order and the
// placeholders of each key in parentheses.
struct Table {
  std::string_view name;
  std::string_view keys;
};

// Neighbouring string literals are joined without a separator, so each piece has to end in a space
// or its last key would merge with the next one. Parentheses must hold no spaces, because words
// are split at them. The order of tables and keys is part of the contract: it is compared with the
// order in the base text. A new key also changes the totals in the two counting tests below.
constexpr Table kSchema[] = {
    {"lang",
     "name plural direction "},
    {"app",
     "title(product) version(product,version) update_required "
     "update_required_features(features) empty_state file_type file_type_own(product) "
     "menu_compress(product) menu_extract(product) package_description "},
    {"step",
     "what how protect deliver run "},
    {"mode",
     "fast normal max "},
    {"method",
     "deflate zstd store "},
    {"volume",
     "none email cd dvd bluray "},
    {"unit",
     "decimal b kib mib gib tib "},
    {"hint",
     "password hidden recovery update_required parity "},
    {"error",
     "wrong_password wrong_password_or_newer damaged entry_needs_newer entry_damaged(name) "
     "target_unavailable(path) no_space(need,free) no_space_reserve(need,reserve,free) settings_invalid crypto_unavailable "
     "kdf_failed entry_unsupported(name) entry_feature_unsupported(name) entry_method_unsupported(method,name) "
     "log_unavailable(path) recovery_percent(pct) "
     "recovery_io recovery_area_damaged foreign_helper_missing foreign_start foreign_read "
     "foreign_unsupported foreign_feature_unsupported foreign_encrypted_unsupported "
     "foreign_needs_password foreign_limit foreign_timeout foreign_crashed "
     "parity_too_many_lost(lost,spare) foreign_write foreign_write_entry(name) "
     "source_read(name) target_write password_needed unknown_or_hidden format_not_opened(format,name) "
     "foreign_split_set(name) settings_read(file,detail) "
     "settings_syntax(file,detail) settings_locked(file,key) settings_unknown(file,key) "
     "settings_type(file,key,type) settings_values(file,detail) "},
    {"warn",
     "bomb_ratio(ratio) kdf_memory(need,free) undo_unavailable fs_file_too_big(size) "
     "name_executable(name) name_double_ext(name) name_control_chars(name) "
     "name_confusable(name) name_space_before_ext(name) renamed(from,to) "
     "link_skipped(name) path_unsafe(name) exists_skipped(name) exists_newer(name) "
     "meta_partial(name) origin_not_marked(name) "},
    {"recovery",
     "clean damaged(count) repaired(count) unrecoverable(bytes,ranges) "},
    {"log",
     "started(op) redacted raw(label) pruned(count) "},
    {"confirm",
     "overwrite(count,files) delete_sources(count) "},
    {"summary",
     "done failed processed(count) skipped(count) errors(count) warnings(count) "},
    {"profile",
     "normal fast mail backup secure name_empty name_long name_taken full "},
    {"ops",
     "foreign_unavailable(format) not_yet(format) format_unknown(format) "
     "mode_unknown(mode) kdf_unknown(profile) volume_unknown(volume) "
     "volume_too_small(size) hidden_needs_password password_required nothing_to_do "
     "declined internal archive_started(path) archive_done(path,volumes) "
     "extract_done(path) no_recovery undo_nothing undo_changed(name) undo_removed "
     "undo_restored undo_interrupted(restored,removed,kept) parity_hidden parity_needs_volumes parity_unknown(count) "
     "parity_written(count) parity_rebuilt(count) parity_lost(list) resplit_hidden "
     "resplit_replaces(count,files) resplit_started(path,volumes) join_single verify_failed "
     "verify_stream verify_full(count) method_unknown(method) foreign_no_hidden(format) "
     "foreign_no_password(format) foreign_no_volumes(format) foreign_no_recovery(format) "
     "foreign_recovery_dropped(format) parity_from_source(count) "
     "join_parity_old(count,pct) join_parity_old_bare(count) split_parity_dropped(count) "
     "parity_damaged(list) method_unavailable(format,method) method_few_readers(format,method) "},
    {"suggest",
     "needs_app(product) volumes_fs(size,volume) volumes_mail(size,volume) "},
    {"cli",
     "about(product) usage h_commands h_args h_options cmd_pack cmd_unpack cmd_list "
     "cmd_test cmd_repair cmd_info cmd_undo arg_sources arg_archive opt_out "
     "opt_profile(list) opt_mode(list) opt_password_file opt_ask_password opt_hidden "
     "opt_recovery(list) opt_volume(list) opt_overwrite opt_exclude opt_keep_junk "
     "opt_format opt_flatten opt_no_smart opt_repair opt_yes opt_json opt_settings "
     "opt_help opt_version err_unknown(arg) err_missing(arg) err_value(option,value) err_usage "
     "password password_repeat password_mismatch password_empty password_file(path) "
     "confirm(yes,no) keys_yes keys_no collision(name,keys) collision_keys keys_overwrite "
     "keys_skip keys_rename keys_newer progress(pct) unlock_slot(slot,count) created(path) extracted(path) "
     "tested(count,bad) repaired(count) undone(restored,removed,kept) log(path) info_mode "
     "info_version info_encrypted info_volumes info_entries info_size info_stored "
     "info_physical info_recovery info_parity info_parity_found(found,total,files) "
     "info_parity_missing info_creator yes no mode_normal mode_hidden v_path v_archive "
     "v_id v_pct v_size v_mask v_format v_policy v_command v_options "
     "opt_use_saved_password master_password saved_none cmd_join cmd_split "
     "opt_parity(list) v_count volumes_rebuilt(count) opt_method(list) password_how output_failed "},
    {"ui",
     "key_mod key_mod_mac key_up_down key_enter key_esc key_space later none yes no close "
     "cancel apply add remove change open loading error_open(path) open_kept(path) quit_q files_one(count) "
     "files_few(count) files_many(count) dirs_one(count) dirs_few(count) dirs_many(count) "
     "date(d,m,y) time(hour,min) date_time(date,time) ratio(pct) logo "},
    {"ui.act",
     "compress extract send test open_archive pick_files extract_selected open_selected "
     "search close_archive repair undo password volumes join_volumes resplit_volumes "
     "redundant_volumes recovery jobs view_simple view_advanced settings check_update "
     "whats_new keys history associations back forward up "},
    {"ui.act_desc",
     "compress send repair volumes password recovery join_volumes resplit_volumes "
     "redundant_volumes "},
    {"ui.section",
     "operation archive protect deliver view "},
    {"ui.home",
     "search_commands actions drop_title drop_hint drop_active recent drop_zone "},
    {"ui.archive",
     "content breadcrumbs col_name col_size col_stored col_modified empty not_found "
     "preview preview_none preview_unsupported preview_too_big preview_loading "
     "preview_hint totals(files,size,stored) totals_foreign(files,size,format) health_ok "
     "health_bad(count) health_unknown health_checking checked_on(date) password_needed "
     "password_wrong unlock extract risk_title risk_double_ext risk_hint "
     "risk_double_ext_body(name) "},
    {"ui.advanced",
     "sections archives jobs profiles keys inspector tab_state tab_protect tab_history "
     "recovery size sha256 check_again encrypted mode volumes creator no_archive "
     "profile_mode profile_recovery profile_volume profile_password suggest_password "
     "history "},
    {"ui.jobs",
     "empty queued running paused done partial failed cancelled pause resume cancel "
     "open_folder log create(name) extract(name) test(name) repair(name) undo "
     "progress(pct) join(name) split(name) "},
    {"ui.wizard",
     "title title_send steps step(n,name) next back start save_profile "
     "summary(dirs,files,size) add_files add_folder no_sources profile mode password "
     "password_repeat password_show password_hide password_mismatch hidden recovery target "
     "volumes volume_size(name,size) checks ready dont_suggest suggest_password "
     "estimate(size) split off pct(pct) parity parity_off format method "
     "foreign_limits(format) "},
    {"ui.first",
     "step_of(n,total) language view view_simple view_simple_hint view_advanced "
     "view_advanced_hint view_note integration integration_offer(product) "
     "integration_offer_hint integration_default(product) integration_default_hint "
     "integration_default_page_hint integration_off integration_off_hint next back done "},
    {"ui.palette",
     "title prompt results empty select run close off "},
    {"ui.dialog",
     "collision(name) overwrite skip rename newer for_all confirm go summary log(path) "
     "open_folder settings view language reset_suggestions updates integration menus "
     "menus_hint(compress,extract) menus_system default default_page default_done(product) "
     "default_failed menus_failed(reason) not_ours(path) "},
    {"ui.picker",
     "files archive folder up home choose choose_folder empty selected(count) "},
    {"ui.demo",
     "unknown(name,list) unknown_lang(name,list) failed(log) "},
    {"ui.update",
     "available(version) install install_hint page page_hint later skip wait_jobs "
     "downloading(pct) download_failed verify_failed auto check_now checking "
     "latest(version) check_failed updated(version) not_updated(version) apply_failed "
     "opened_hint quit "},
    {"ui.news",
     "open title(product,version) version(version) bullet loading empty "},
    {"ui.history",
     "empty none_here open folder ok partial failed cancelled op_create op_extract "
     "op_repair op_undo op_join op_split "},
    {"ui.keys",
     "lock off off_portable locked unlock empty hint saved_on(date) forget forget_all "
     "forget_q(name) forget_all_q where_os where_file saved remember master master_setup "
     "master_setup_hint master_unlock master_unlock_hint master_ok master_busy broken "
     "change reset reset_q(count) reset_names(names) master_change master_change_hint "
     "master_current master_new "},
    {"ui.profiles",
     "new edit delete delete_q(name) editing(name) name save password builtin "},
    {"update",
     "changelog(url) changelog_read(path) changelog_saved(path) bad_changelog check(url) "
     "found(version,current) no_build(os) fetch_failed(url) bad_manifest unsigned packaged "
     "download(url,path) downloaded(bytes) size_mismatch(got,want) hash_mismatch "
     "bad_signature verified launch(path) launch_failed(path) page(url) proxy(proxy) "
     "cancelled(bytes,path) helper(path) attached(mount) extracted(dir) checked(path) "
     "mismatch(what) command_failed(cmd) not_writable(path) wait(secs) wait_timeout(secs) "
     "swapped(path) rolled_back(path) relaunch(path) fs_failed(path) applied(version) "
     "not_applied(version,current) window_open "},
    {"keys",
     "err_unavailable err_locked err_wrong_master err_failed saved(name) forgot(id) "
     "cleared set_up unlocked locked master_changed not_moved(count) reset(count) "},
};

// A set, because a translation may name its placeholders in another order or use one twice.
struct Key {
  std::string name;
  std::set<std::string> placeholders;
};

// Expands `kSchema` into full keys. The word "title(product)" in the table "app" becomes the key
// "app.title" with the placeholder set {product}.
std::vector<Key> schema_keys() {
  std::vector<Key> keys;
  for (const Table& table : kSchema) {
    std::istringstream words{std::string(table.keys)};
    for (std::string word; words >> word;) {
      Key key;
      const std::size_t open = word.find('(');
      // Without a parenthesis `open` is npos, and `substr` then takes the whole word.
      key.name = std::string(table.name) + "." + word.substr(0, open);
      if (open != std::string::npos) {
        // The length leaves out both parentheses: "confirm(yes,no)" has 15 characters and its
        // parenthesis at 7, so 15 - 7 - 2 = 6 characters, "yes,no", remain. `getline` then splits
        // them at the comma.
        std::istringstream names(word.substr(open + 1, word.size() - open - 2));
        for (std::string name; std::getline(names, name, ',');) key.placeholders.insert(name);
      }
      keys.push_back(std::move(key));
    }
  }
  return keys;
}

// The message keys of a catalogue in the order its text lists them. The catalogues are
// written one "[table]" header or one "key = …" line at a time, which is all this reads.
std::vector<std::string> keys_in_text_order(std::string_view text) {
  std::vector<std::string> keys;
  // Holds the latest header and is put before each key that follows it, until the next header
  // replaces it.
  std::string table;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // For "[ui.act]" the closing bracket is at 7, so six characters from position 1 give
      // "ui.act".
      table = line.substr(1, line.find(']') - 1);
    } else if (const std::size_t eq = line.find(" = "); eq != std::string::npos) {
      // The first " = " in a line ends the key, so the same signs inside the value do no harm.
      // Lines without it are passed over.
      keys.push_back(table + "." + line.substr(0, eq));
    }
  }
  return keys;
}

// A text with a misplaced brace records a failure and gives an empty set, so the caller's
// comparison still runs. The names are copied into strings and don't depend on `text` afterwards.
std::set<std::string> placeholder_set(std::string_view text) {
  const auto found = registry::messages::placeholders(text);
  EXPECT_TRUE(found.has_value()) << text;
  std::set<std::string> names;
  if (found) names.insert(found->begin(), found->end());
  return names;
}

// Looks at the ending alone. A key that isn't a countable message but ends in "_one" or "_other"
// would be taken for a variant too, and would upset the comparisons that leave variants out.
bool is_plural_variant(std::string_view key) {
  return registry::messages::plural_suffix(key).has_value();
}

TEST(CatalogueContents, EveryCatalogueParsesWithoutFindings) {
  for (const Catalogue& catalogue : kCatalogues) {
    SCOPED_TRACE(catalogue.code);
    // Goes through `registry::catalog` instead of `Messages::parse`, so the lookup by language
    // code is covered as well. The result has two layers: the outer one must hold something before
    // the inner one can be asked whether the catalogue passed its checks.
    const auto parsed = registry::catalog(catalogue.code, kContentsProduct);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(parsed->has_value()) << parsed->error().display();
  }
}

TEST(CatalogueContents, BaseHoldsEveryKeyWithItsPlaceholdersInOrder) {
  const Messages uk = base_catalogue();
  const std::vector<Key> expected = schema_keys();
  // Guards the list itself: two keys merged by a forgotten space would change this number. It is
  // an assertion because the comparisons below mean little with a wrong list.
  ASSERT_EQ(expected.size(), 664u);
  // Equal sizes, together with the presence of each expected key, leave no room for an extra key
  // in the base.
  EXPECT_EQ(uk.texts().size(), 664u);

  std::set<std::string> tables;
  // Cuts at the last dot, so "ui.act.search" belongs to the table "ui.act" and not to "ui".
  for (const auto& [key, text] : uk.texts()) tables.insert(key.substr(0, key.rfind('.')));
  EXPECT_EQ(tables.size(), 39u);

  std::vector<std::string> names;
  for (const Key& key : expected) {
    names.push_back(key.name);
    SCOPED_TRACE(key.name);
    // Stops the test here, because `at` on the next line throws for a missing key.
    ASSERT_TRUE(uk.contains(key.name));
    EXPECT_EQ(placeholder_set(uk.texts().at(key.name)), key.placeholders);
  }
  // Order can only be checked on the raw text. Comparing whole lists also catches a key written
  // twice or placed under the wrong header.
  EXPECT_EQ(keys_in_text_order(registry::embedded::messages_uk()), names);
}

TEST(CatalogueContents, OtherLanguagesFollowTheBaseKeyForKey) {
  const Messages uk = base_catalogue();
  std::vector<std::string> base_order;
  for (const std::string& key : keys_in_text_order(registry::embedded::messages_uk())) {
    // Variants are left out because their number depends on the language: the base has three per
    // countable message, others may have one, two or six. `KeyCountsFollowEachLanguagesPluralRule`
    // checks them on their own.
    if (!is_plural_variant(key)) base_order.push_back(key);
  }
  for (const Catalogue& catalogue : kCatalogues) {
    if (catalogue.code == "uk") continue;
    SCOPED_TRACE(catalogue.code);
    const Messages language = parse(catalogue);
    std::vector<std::string> order;
    for (const std::string& key : keys_in_text_order(catalogue.text())) {
      if (!is_plural_variant(key)) order.push_back(key);
    }
    // A right-to-left language writes its direction where the base does; the others leave it out.
    std::vector<std::string> expected = base_order;
    if (!language.rtl()) std::erase(expected, std::string("lang.direction"));
    EXPECT_EQ(order, expected);
    for (const std::string& key : order) {
      SCOPED_TRACE(key);
      // The sets are compared, not the texts, so a translation may move a placeholder but may not
      // drop, add or rename one.
      EXPECT_EQ(placeholder_set(language.texts().at(key)), placeholder_set(uk.texts().at(key)));
    }
    // A direction only where it differs from the base.
    EXPECT_EQ(language.contains("lang.direction"), language.rtl());
  }
}

TEST(CatalogueContents, KeyCountsFollowEachLanguagesPluralRule) {
  for (const Catalogue& catalogue : kCatalogues) {
    SCOPED_TRACE(catalogue.code);
    const Messages language = parse(catalogue);
    const std::vector<std::string_view> categories = language.plural().categories();
    // 658 plain keys, of which only the base and right-to-left languages write the direction,
    // and one variant per category for each of the two countable messages.
    const std::size_t direction = language.contains("lang.direction") ? 1 : 0;
    // With three categories and a written direction this is 657 + 1 + 6 = 664, the total the base
    // must have. A left-to-right language with "one" and "other" has 657 + 0 + 4 = 661, and a
    // right-to-left one with all six categories has 657 + 1 + 12 = 670.
    EXPECT_EQ(language.texts().size(), 657 + direction + 2 * categories.size());

    std::vector<std::string> variants;
    for (const auto& [key, text] : language.texts()) {
      if (is_plural_variant(key)) variants.push_back(key);
    }
    std::vector<std::string> expected;
    for (std::string_view countable : {"ui.dirs", "ui.files"}) {
      for (std::string_view category : categories) {
        expected.push_back(std::string(countable) + "_" + std::string(category));
      }
    }
    // `categories` follows the order zero, one, two, few, many, other, while `variants` was
    // collected from a map sorted by key. After sorting, "ui.dirs_few" stands before "ui.dirs_one"
    // in both.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(variants, expected);
  }
}

// Arabic writes "no files", "one file" and "two files" as words; every other variant of every
// language shows the count in digits.
bool spells_the_number_out(std::string_view code, std::string_view category) {
  return code == "ar" && (category == "zero" || category == "one" || category == "two");
}

TEST(CatalogueContents, EveryCountFindsAVariantInEveryLanguage) {
  const Messages uk = base_catalogue();
  for (const Catalogue& catalogue : kCatalogues) {
    SCOPED_TRACE(catalogue.code);
    const Messages own = parse(catalogue);
    // `over` drops the base's own variants, so one that the language lacks stays missing and isn't
    // hidden behind a Ukrainian text.
    const Messages language = uk.over(own);
    // The numbers sit at the edges of the rules. 11, 12 and 14 are the Slavic exceptions, and 21,
    // 22 and 25 go back to the ordinary pattern. 100 to 103 and 111 try the Arabic rule, which
    // looks at the last two digits. 0, 1 and 2 have categories of their own there.
    for (std::uint64_t n : std::initializer_list<std::uint64_t>{
             0, 1, 2, 3, 4, 5, 11, 12, 14, 21, 22, 25, 100, 101, 102, 103, 111, 1000000}) {
      for (std::string_view countable : {"ui.files", "ui.dirs"}) {
        const std::string text = language.count(countable, n);
        // `count` answers a missing variant with the key itself, so finding "ui.files" in the
        // result means that no text was there.
        EXPECT_EQ(text.find(countable), std::string::npos) << text;
        if (spells_the_number_out(catalogue.code, own.plural().form(n))) {
          // Braces are searched for along with digits, so a placeholder that was left unfilled
          // fails here as well.
          EXPECT_EQ(text.find_first_of("0123456789{}"), std::string::npos) << text;
        } else {
          // The number must appear as plain digits without grouping, since `to_string` writes
          // 1000000 that way.
          EXPECT_NE(text.find(std::to_string(n)), std::string::npos) << text;
        }
      }
    }
  }
}

bool has_cyrillic(std::string_view text) {
  // Cyrillic letters encode as U+0400…U+04FF: lead bytes 0xD0–0xD3.
  return std::any_of(text.begin(), text.end(), [](char c) {
    // `char` may be signed, and then a byte such as 0xD0 would be negative and never reach the
    // range. Continuation bytes end at 0xBF, so no other character's later bytes can be mistaken
    // for these lead bytes.
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0xD0 && byte <= 0xD3;
  });
}

TEST(CatalogueContents, EnglishLaidOverTheBaseLeavesNoUkrainianText) {
  const Messages english = base_catalogue().over(parse(kCatalogues[1]));
  const Messages language = parse(kCatalogues[1]);
  for (const auto& [key, text] : english.texts()) {
    SCOPED_TRACE(key);
    // A base key that English lacks would survive in the merged texts, and this catches it even
    // when its text has no Cyrillic letter. The direction is the exception because `over` writes
    // it whether or not the catalogue does.
    EXPECT_TRUE(language.contains(key) || key == "lang.direction");
    EXPECT_FALSE(has_cyrillic(text)) << text;
  }
}

// Whether a text says anything in words: some Latin letter outside its placeholders. Texts
// made of placeholders, digits and signs alone ("{pct}%", "{date} {time}") read the same in
// every language.
bool has_latin_words(std::string_view text) {
  // Follows the braces through the text: "{pct}%" ends without a letter outside them and gives
  // false, while "{count} file" gives true at the "f".
  bool inside_placeholder = false;
  for (const char c : text) {
    if (c == '{') inside_placeholder = true;
    if (c == '}') inside_placeholder = false;
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter && !inside_placeholder) return true;
  }
  return false;
}

// One language and the keys whose texts it may share with English, in addition to the common list.
struct SameAsEnglish {
  std::string_view code;
  std::vector<std::string_view> keys;
};

// The only texts a language may leave exactly as in English: codes the program reads (the
// plural rule, the direction, the answer letters), names of products, formats and keyboard
// keys, and units. Every other English text is a translation nobody made.
const std::vector<std::string_view> kCodesAndNames = {
    "lang.plural",        "lang.direction",    "cli.keys_yes",   "cli.keys_no",
    "cli.keys_overwrite", "cli.keys_skip",     "cli.keys_rename", "cli.keys_newer",
    "method.deflate",     "method.zstd",       "volume.cd",      "volume.dvd",
    "volume.bluray",      "unit.b",            "unit.kib",       "unit.mib",
    "unit.gib",           "unit.tib",          "ui.key_mod",     "ui.key_esc",
    "ui.key_enter",       "ui.advanced.sha256"};

// Words a language shares with English letter for letter.
const SameAsEnglish kSameAsEnglish[] = {
    {"es", {"cli.no", "ui.no"}},
    {"fr", {"cli.h_args", "cli.h_options", "cli.v_archive", "cli.v_format", "cli.v_options",
            "ui.news.version"}},
    {"de", {"cli.v_id", "ui.news.version"}},
    {"it", {"cli.no", "ui.no", "ui.files_one"}},
    {"pl", {"cli.v_format", "ui.dirs_one"}},
    {"tr", {"ui.logo"}},
    {"ja", {"ui.keys.master_ok"}},
    {"id", {"cli.v_format"}},
};

// Joins the common list with the language's own entry. A language without an entry gets the common
// list alone.
std::vector<std::string_view> allowed_as_in_english(std::string_view code) {
  std::vector<std::string_view> allowed = kCodesAndNames;
  for (const SameAsEnglish& language : kSameAsEnglish) {
    if (language.code != code) continue;
    allowed.insert(allowed.end(), language.keys.begin(), language.keys.end());
  }
  return allowed;
}

TEST(CatalogueContents, TranslationsLeaveNoUkrainianAndNoUntranslatedEnglish) {
  const Messages uk = base_catalogue();
  const Messages english = uk.over(parse(kCatalogues[1]));
  // Everything below compares with `english`, so a different catalogue at this index would make
  // the results meaningless.
  ASSERT_EQ(kCatalogues[1].code, "en");
  for (const Catalogue& catalogue : kCatalogues) {
    // English would match itself in every text, and the base is supposed to contain Cyrillic.
    if (catalogue.code == "uk" || catalogue.code == "en") continue;
    SCOPED_TRACE(catalogue.code);
    // Laid over the base, so a plain key the language lacks shows up as its Ukrainian text and is
    // caught by the Cyrillic check.
    const Messages language = uk.over(parse(catalogue));
    const std::vector<std::string_view> allowed = allowed_as_in_english(catalogue.code);
    std::vector<std::string> untranslated;
    for (const auto& [key, text] : language.texts()) {
      EXPECT_FALSE(has_cyrillic(text)) << key << " = " << text;
      // The presence test comes first because a language may have variants that English doesn't,
      // such as "few" and "many", and `at` would throw for them.
      const bool as_in_english = english.contains(key) && english.texts().at(key) == text;
      if (as_in_english && has_latin_words(text) &&
          std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
        // Collected instead of failing at once, so a single run lists all leftover texts of a
        // language together with their keys.
        untranslated.push_back(key + " = " + text);
      }
    }
    EXPECT_EQ(untranslated, std::vector<std::string>{});
  }
}

TEST(CatalogueContents, CataloguesOpenWithTheirComment) {
  const std::string_view uk = registry::embedded::messages_uk();
  EXPECT_EQ(uk.substr(0, 2), "# ");
  for (const Catalogue& catalogue : kCatalogues) {
    if (catalogue.code == "uk") continue;
    SCOPED_TRACE(catalogue.code);
    const std::string_view text = catalogue.text();
    // If the text has no line break, `find` returns npos and the whole text counts as the first
    // line.
    const std::string_view first_line = text.substr(0, text.find('\n'));
    EXPECT_EQ(first_line.substr(0, 2), "# ");
    // A translation's opening comment has to name the base file it follows; the base itself only
    // needs to open with a comment.
    EXPECT_NE(first_line.find("messages.uk.toml"), std::string_view::npos);
  }
}

// A fixed text: the language it belongs to, its key, and the catalogue text with its placeholders
// still unfilled.
struct Quoted {
  std::string_view code;
  std::string_view key;
  std::string_view text;
};

// Texts that other parts of the program or its users depend on word for word.
constexpr Quoted kQuoted[] = {
    {"uk", "ui.files_one", "{count} файл"},
    {"uk", "ui.files_few", "{count} файли"},
    {"uk", "ui.files_many", "{count} файлів"},
    {"uk", "ui.dirs_one", "{count} тека"},
    {"uk", "ui.dirs_few", "{count} теки"},
    {"uk", "ui.dirs_many", "{count} тек"},
    {"uk", "unit.decimal", ","},
    {"uk", "unit.kib", "КБ"},
    {"uk", "ui.date", "{d}.{m}.{y}"},
    {"uk", "lang.direction", "ltr"},
    {"uk", "error.entry_damaged", "Файл пошкоджено: {name}"},
    {"uk", "error.entry_unsupported", "Потрібна новіша версія: {name}"},
    {"uk", "error.target_unavailable", "Ціль недоступна: {path}"},
    {"uk", "error.settings_invalid", "Помилка у файлі налаштувань"},
    {"uk", "error.damaged", "Архів пошкоджено"},
    {"uk", "error.crypto_unavailable", "Шифрування недоступне на цій системі"},
    {"uk", "error.wrong_password", "Невірний пароль"},
    {"uk", "error.wrong_password_or_newer",
     "Невірний пароль або архів створено новішою версією програми"},
    {"uk", "error.kdf_failed", "Не вистачило памʼяті, щоб перевірити пароль"},
    {"uk", "app.update_required", "Оновіть програму"},
    {"uk", "app.update_required_features", "Оновіть програму: архів потребує функцій {features}"},
    {"uk", "cli.keys_overwrite", "пo"},
    {"uk", "cli.keys_skip", "нs"},
    {"uk", "cli.keys_rename", "іr"},
    {"uk", "cli.keys_newer", "еn"},
    {"en", "ui.files_one", "{count} file"},
    {"en", "ui.files_other", "{count} files"},
    {"en", "ui.dirs_one", "{count} folder"},
    {"en", "ui.dirs_other", "{count} folders"},
    {"en", "app.update_required_features", "Update the app: the archive needs {features}"},
    {"en", "app.menu_extract", "Extract here ({product})"},
    {"en", "unit.decimal", "."},
    {"en", "unit.b", "B"},
    {"en", "unit.kib", "KB"},
    {"en", "hint.hidden", "Without the password, the archive looks like random bytes"},
    {"en", "error.no_space", "Not enough space: {need} needed, {free} free"},
    {"en", "error.parity_too_many_lost", "Volumes damaged or missing: {lost}, but only {spare} can be rebuilt"},
    {"en", "error.settings_invalid", "Error in the settings file"},
    {"en", "error.foreign_timeout", "The archive took too long to process — stopped"},
    {"en", "warn.bomb_ratio", "The archive will expand to {ratio} times its size"},
    {"en", "warn.renamed", "Renamed: {from} → {to}"},
    {"en", "recovery.unrecoverable", "Not recovered: {bytes} in {ranges} areas"},
    {"en", "log.redacted", "[hidden]"},
    {"en", "log.started", "Started: {op}"},
    {"en", "summary.done", "Done"},
    {"en", "summary.failed", "Not completed"},
    {"en", "summary.processed", "Processed: {count}"},
    {"en", "profile.mail", "For email"},
    {"en", "profile.full", "Too many profiles — delete one you don't need"},
    {"en", "volume.none", "Single file"},
    {"en", "volume.email", "For email"},
    {"en", "volume.cd", "CD"},
    {"en", "volume.dvd", "DVD"},
    {"en", "volume.bluray", "Blu-ray"},
    {"en", "ops.archive_done", "Created: {path}, volumes: {volumes}"},
    {"en", "ops.join_parity_old",
     "The source's recovery volumes ({count}) stay with the old volumes and don't fit the joined "
     "file. It is protected by a {pct} % recovery record."},
    {"en", "suggest.volumes_mail", "Email won't accept over {size}: split into volumes ({volume})"},
    {"en", "cli.password", "Password: "},
    {"en", "cli.password_repeat", "Repeat: "},
    {"en", "cli.password_mismatch", "Passwords don't match"},
    {"en", "cli.password_empty", "Empty password"},
    {"en", "cli.master_password", "Master password: "},
    {"en", "cli.confirm", "Continue? [{yes}/{no}] "},
    {"en", "cli.keys_yes", "yY"},
    {"en", "cli.keys_no", "nN"},
    {"en", "cli.collision", "Already exists: {name}. {keys} (uppercase — for all) "},
    {"en", "cli.collision_keys", "[o]verwrite [s]kip [r]ename if [n]ewer"},
    {"en", "cli.keys_overwrite", "o"},
    {"en", "cli.keys_skip", "s"},
    {"en", "cli.keys_rename", "r"},
    {"en", "cli.keys_newer", "n"},
    {"en", "cli.progress", "{pct}%"},
    {"en", "cli.undone", "Restored: {restored}, removed: {removed}, kept: {kept}"},
    {"en", "cli.v_options", "OPTIONS"},
    {"en", "cli.v_command", "COMMAND"},
    {"en", "ui.key_mod_mac", "⌘"},
    {"en", "ui.error_open", "Couldn't open: {path}"},
    {"en", "ui.date", "{m}/{d}/{y}"},
    {"en", "ui.time", "{hour}:{min}"},
    {"en", "ui.date_time", "{date} {time}"},
    {"en", "ui.ratio", "−{pct}%"},
    {"en", "ui.section.protect", "Protection"},
    {"en", "ui.archive.totals", "{files} · {size} → {stored}"},
    {"en", "ui.wizard.step", "{n} {name}"},
    {"en", "ui.wizard.estimate", "≈ {size}"},
    {"en", "ui.first.step_of", "Step {n} of {total}"},
    {"en", "ui.first.next", "Next"},
    {"en", "ui.first.done", "Get started"},
    {"en", "ui.dialog.menus_hint",
     "“{compress}” and “{extract}” in the context menu. “Open with” works without them."},
    {"en", "ui.update.downloading", "Downloading and verifying… {pct}%"},
    {"en", "ui.news.title", "What's new in {product} {version}"},
    {"en", "ui.keys.reset_q",
     "Reset saved passwords? This deletes {count} passwords and the master password. They can't "
     "be recovered."},
    {"en", "update.check", "Checking for a new version: {url}"},
    {"en", "update.proxy", "Via proxy {proxy}"},
    {"en", "update.fetch_failed", "Could not fetch {url}"},
    {"en", "update.bad_manifest", "Version file not parsed"},
    {"en", "update.no_build", "No build for this OS: {os}"},
    {"en", "update.found", "Website has {version}, installed {current}"},
    {"en", "update.unsigned", "No signature or key — download page only"},
    {"en", "update.download", "Downloading {url} → {path}"},
    {"en", "update.size_mismatch", "Size {got} B, expected {want} B"},
    {"en", "update.cancelled", "Cancelled: {bytes} B received, {path} deleted"},
    {"en", "update.downloaded", "Downloaded {bytes} B"},
    {"en", "update.hash_mismatch", "SHA-256 mismatch"},
    {"en", "update.bad_signature", "Signature not confirmed"},
    {"en", "update.verified", "Verified: size, SHA-256, signature"},
    {"en", "update.changelog_read", "List of changes from saved copy: {path}"},
    {"en", "update.bad_changelog", "List of changes not parsed"},
    {"en", "update.changelog", "List of changes: {url}"},
    {"en", "update.fs_failed", "Failed: {path}"},
    {"en", "update.changelog_saved", "List of changes saved: {path}"},
    {"en", "update.not_applied", "Update to {version} did not happen, running {current}"},
    {"en", "keys.not_moved", "Damaged passwords not moved to the new master password: {count}"},
};

TEST(CatalogueContents, FixedTextsStandWordForWord) {
  for (const Catalogue& catalogue : kCatalogues) {
    const Messages language = parse(catalogue);
    for (const Quoted& quoted : kQuoted) {
      // The list covers all languages in one table, so entries of the others are skipped. An entry
      // whose language isn't among the shipped catalogues is never compared.
      if (quoted.code != catalogue.code) continue;
      SCOPED_TRACE(quoted.key);
      ASSERT_TRUE(language.contains(quoted.key));
      // `at` takes the map's own key type, hence the copy into a string; `contains` above accepts
      // the view as it is.
      EXPECT_EQ(language.texts().at(std::string(quoted.key)), quoted.text);
    }
  }
}

TEST(CatalogueContents, RenderedTextsReadAsUsersSeeThem) {
  const Messages english = base_catalogue().over(parse(kCatalogues[1]));
  EXPECT_EQ(english.render("log.started", {{"op", "create"}}), "Started: create");
  EXPECT_EQ(english.text("log.redacted"), "[hidden]");
  // The arguments come as day, month, year, but the English pattern is "{m}/{d}/{y}", so the
  // result shows that they are matched by name and not by position.
  EXPECT_EQ(english.render("ui.date", {{"d", "07"}, {"m", "03"}, {"y", "2024"}}), "03/07/2024");
  // No argument is passed: `render` fills the product name by itself.
  EXPECT_EQ(english.text("app.menu_extract"), "Extract here (Kestrix)");
  EXPECT_EQ(english.count("ui.files", 1), "1 file");
  // The base uses the Uk rule, where 3 falls into "few"; English has no such variant and would use
  // "other".
  EXPECT_EQ(base_catalogue().count("ui.files", 3), "3 файли");
}

// The characters of a text, each as its UTF-8 sequence.
std::set<std::string> characters(std::string_view text) {
  std::set<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    // A byte whose top two bits are 10 continues the character before it. A two-byte letter
    // followed by a one-byte letter therefore gives two entries, of two bytes and one byte. The
    // bounds test comes first, so the loop never reads past the end.
    while (at + length < text.size() && (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80) {
      ++length;
    }
    out.emplace(text.substr(at, length));
    at += length;
  }
  return out;
}

// Each answer letter must choose exactly one answer.
TEST(CatalogueContents, AnswerLettersDoNotOverlap) {
  // Letters are compared only inside a group, because each group answers a different question. In
  // English "n" is both a "no" and the letter for "newer", and that is allowed.
  const std::vector<std::vector<std::string_view>> groups = {
      {"cli.keys_yes", "cli.keys_no"},
      {"cli.keys_overwrite", "cli.keys_skip", "cli.keys_rename", "cli.keys_newer"}};
  for (const Catalogue& catalogue : kCatalogues) {
    const Messages language = parse(catalogue);
    for (const auto& group : groups) {
      for (std::size_t i = 0; i < group.size(); ++i) {
        // An empty text overlaps with nothing and would pass the comparison below, so it has to be
        // refused separately.
        EXPECT_FALSE(language.text(group[i]).empty()) << group[i];
        // Starting at i + 1 visits each pair once and never compares a text with itself.
        for (std::size_t j = i + 1; j < group.size(); ++j) {
          SCOPED_TRACE(std::string(catalogue.code) + " " + std::string(group[i]) + " " +
                       std::string(group[j]));
          // Whole characters are compared, not bytes: two different Cyrillic letters often share
          // their lead byte and would look like an overlap. `set_intersection` needs sorted input,
          // which `std::set` provides.
          const auto a = characters(language.text(group[i]));
          const auto b = characters(language.text(group[j]));
          std::vector<std::string> shared;
          std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(shared));
          // Comparing with an empty list, instead of testing for emptiness, makes a failure print
          // the letters that clash.
          EXPECT_EQ(shared, std::vector<std::string>{});
        }
      }
    }
  }
}

// The command palette matches a query against action labels, descriptions and section
// titles; in English a few words must find exactly their actions.
TEST(CatalogueContents, EnglishPaletteWordsFindTheirActions) {
  const Messages english = base_catalogue().over(parse(kCatalogues[1]));
  auto keys_containing = [&](std::string_view word) {
    std::vector<std::string> keys;
    for (const auto& [key, text] : english.texts()) {
      // "ui.act." ends in a dot and so doesn't match "ui.act_desc.", which is why the descriptions
      // need a test of their own.
      const bool palette = key.rfind("ui.act.", 0) == 0 || key.rfind("ui.act_desc.", 0) == 0 ||
                           key.rfind("ui.section.", 0) == 0;
      std::string lower = text;
      // Only ASCII capitals are lowered, by adding 32 ("A" is 65, "a" is 97); bytes of longer
      // characters pass unchanged. The search words must be given in lower case.
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
      if (palette && lower.find(word) != std::string::npos) keys.push_back(key);
    }
    return keys;
  };
  // The keys come out in the map's byte order, so the expected lists have to be sorted the same
  // way.
  EXPECT_EQ(keys_containing("selected"),
            (std::vector<std::string>{"ui.act.extract_selected", "ui.act.open_selected"}));
  EXPECT_EQ(keys_containing("protection"), (std::vector<std::string>{"ui.section.protect"}));
  // This word has to be found in a description, not in a label, which shows that descriptions take
  // part in the search.
  EXPECT_EQ(keys_containing("rebuild"), (std::vector<std::string>{"ui.act_desc.redundant_volumes"}));
}

}  // namespace
