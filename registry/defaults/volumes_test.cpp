// Reading of [volumes], [limits] and [threads].

#include "registry/defaults/settings_fixture.hpp"
#include "registry/defaults/volumes.hpp"

#include <gtest/gtest.h>

namespace registry::defaults::testing {
namespace {

// Each case sets values at slash-separated paths and pins the whole message, whose second line
// gives the place with dots. An element of a list is reported at the list itself: 4294967296, one
// past the u32 limit, is located at `volumes.parity_presets` without an index. An unknown key is
// located at the table that holds it, and keys match byte for byte, so a capital, a hyphen or a
// trailing space is enough to be refused. The key lists come from keys_of, so a field added to a
// record changes those expectations by itself.
INSTANTIATE_TEST_SUITE_P(
    Volumes, SettingsFault,
    ::testing::Values(
        Fault{"preset in a decimal unit", {{"volumes/presets/email", "\"18 MB\""}},
              "невідомий розмір «18 MB»\nin `volumes.presets.email`\n"},
        Fault{"negative preset", {{"volumes/presets/email", "-1"}},
              "розмір не може бути відʼємним\nin `volumes.presets.email`\n"},
        Fault{"presets as an array", {{"volumes/presets", "[0]"}},
              "invalid type: sequence, expected a map\nin `volumes.presets`\n"},
        Fault{"order as a text", {{"volumes/order", "\"none\""}},
              "invalid type: string \"none\", expected a sequence\nin `volumes.order`\n"},
        Fault{"name_width beyond u8", {{"volumes/name_width", "256"}},
              "invalid value: integer `256`, expected u8\nin `volumes.name_width`\n"},
        Fault{"parity preset beyond u32", {{"volumes/parity_presets", "[0, 4294967296]"}},
              "invalid value: integer `4294967296`, expected u32\nin `volumes.parity_presets`\n"},
        Fault{"key with a capital", {{"volumes/Presets", "{}"}},
              unknown_field_text("Presets", keys_of<Volumes>()) + "\nin `volumes`\n"},
        Fault{"key in the singular", {{"volumes/preset", "{}"}},
              unknown_field_text("preset", keys_of<Volumes>()) + "\nin `volumes`\n"},
        Fault{"key with a hyphen", {{"volumes/name-width", "3"}},
              unknown_field_text("name-width", keys_of<Volumes>()) + "\nin `volumes`\n"},
        Fault{"key with a trailing space", {{"volumes/name_width ", "3"}},
              unknown_field_text("name_width ", keys_of<Volumes>()) + "\nin `volumes`\n"},
        Fault{"negative entry count", {{"limits/entries_max", "-1"}},
              "invalid value: integer `-1`, expected u64\nin `limits.entries_max`\n"},
        Fault{"ratio as a float", {{"limits/extract_ratio_warn", "1000.0"}},
              "invalid type: floating point `1000.0`, expected u64\nin `limits.extract_ratio_warn`\n"},
        Fault{"chunk exponent beyond u8", {{"limits/chunk_size_log2/write", "256"}},
              "invalid value: integer `256`, expected u8\nin `limits.chunk_size_log2.write`\n"},
        Fault{"chunk range of two", {{"limits/chunk_size_log2", "[16, 26]"}},
              "invalid length 2, expected struct WriteRange with 3 elements\nin `limits.chunk_size_log2`\n"},
        Fault{"block size in a decimal unit", {{"limits/rec_block_size/min", "\"4 KB\""}},
              "невідомий розмір «4 KB»\nin `limits.rec_block_size.min`\n"},
        Fault{"digits as a text for an integer", {{"limits/slots_max", "\"64\""}},
              "invalid type: string \"64\", expected u32\nin `limits.slots_max`\n"},
        Fault{"without extract_ratio_warn", {{"limits/extract_ratio_warn", ""}},
              "missing field `extract_ratio_warn`\nin `limits`\n"},
        Fault{"extra key in limits", {{"limits/chunk_max", "1"}},
              unknown_field_text("chunk_max", keys_of<Limits>()) + "\nin `limits`\n"},
        Fault{"negative thread cap", {{"threads/max", "-1"}},
              "invalid value: integer `-1`, expected usize\nin `threads.max`\n"},
        Fault{"memory share beyond u8", {{"threads/mem_budget_pct", "300"}},
              "invalid value: integer `300`, expected u8\nin `threads.mem_budget_pct`\n"},
        Fault{"threads of one value", {{"threads", "[4]"}},
              "invalid length 1, expected struct Threads with 2 elements\nin `threads`\n"},
        Fault{"threads of three values", {{"threads", "[4, 50, 1]"}},
              "invalid length 3, expected fewer elements in array\nin `threads`\n"}),
    fault_name);

// These cases go through the same reading but must succeed, and each lambda then looks at the
// result. The first two spell one size in two ways: 18 × 1048576 is 18874368, and the underscore
// between number and unit is accepted like a space. The `Volumes` prefix may repeat the one above
// because it only has to be unique within one parameterised suite.
INSTANTIATE_TEST_SUITE_P(
    Volumes, SettingsAccepted,
    ::testing::Values(
        Accepted{"preset as an integer", {{"volumes/presets/email", "18874368"}},
                 [](const Defaults& d) { EXPECT_EQ(d.volumes.presets.at("email").bytes, 18874368u); }},
        Accepted{"preset with an underscore", {{"volumes/presets/email", "\"18_MiB\""}},
                 [](const Defaults& d) { EXPECT_EQ(d.volumes.presets.at("email").bytes, 18874368u); }},
        Accepted{"values the validation refuses", {{"volumes/name_width", "0"}, {"threads/mem_budget_pct", "0"},
                  {"volumes/order", R"(["none", "none"])"}},
                 [](const Defaults& d) {
                   // Zero fits a u8, so the reader keeps it; whether zero digits make sense is
                   // left to the validation.
                   EXPECT_EQ(d.volumes.name_width, 0);
                   EXPECT_EQ(d.threads.mem_budget_pct, 0);
                   // The repeated name survives because `order` is a plain vector: reading neither
                   // removes duplicates nor compares the names with the preset map.
                   EXPECT_EQ(d.volumes.order, (std::vector<std::string>{"none", "none"}));
                 }},
        Accepted{"threads as an array", {{"threads", "[4, 50]"}},
                 [](const Defaults& d) { EXPECT_EQ(d.threads, (Threads{4, 50})); }},
        Accepted{"limits as an array", {{"limits", array_text("limits", keys_of<Limits>())}},
                 [](const Defaults& d) {
                   // The array form has no keys, so each value is matched by its position in
                   // record_fields. This range is the second of the thirteen fields and the ratio
                   // below is the last, so a shift anywhere between them would show up here.
                   EXPECT_EQ(d.limits.chunk_size_log2, (units::WriteRange<std::uint8_t>{16, 26, 20}));
                   // Being the last field, this gets its value only if every element before it was
                   // matched to one field.
                   EXPECT_EQ(d.limits.extract_ratio_warn, 1000u);
                 }},
        Accepted{"ranges as arrays", {{"limits/chunk_size_log2", "[12, 30, 24]"},
                                      {"limits/rec_block_size", R"([512, "1 MiB", "8 KiB"])"}},
                 [](const Defaults& d) {
                   // The array and the braces of WriteRange follow the same order, so both must
                   // change together if its members are ever reordered.
                   EXPECT_EQ(d.limits.chunk_size_log2, (units::WriteRange<std::uint8_t>{12, 30, 24}));
                   // One array may mix forms: the bare 512 counts bytes, while `1 MiB` gives
                   // 1048576 and `8 KiB` gives 8 × 1024 = 8192.
                   EXPECT_EQ(d.limits.rec_block_size,
                             (units::WriteRange<units::ByteSize>{{512}, {1048576}, {8192}}));
                 }}),
    accepted_name);

}  // namespace
}  // namespace registry::defaults::testing
