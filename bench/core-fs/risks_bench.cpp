// Checking every name of a large archive for risks, with one checker for the whole plan.

#include "core-fs/risks.hpp"
#include "core-fs/test_support.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace {

// Words of several writing systems, so that most names take the non-ASCII paths.
constexpr std::array<const char*, 24> kWords = {
    "Звіт", "квартал", "report", "final", "año", "manutenção", "été", "Größe", "città", "łódź",
    "kılavuzu", "تقرير", "السنوي", "रिपोर्ट", "तस्वीरें", "年度报告", "会議の議事録", "ノート",
    "보고서", "keuangan", "IMG", "notes", "backup", "v2"};
// The empty string leaves about one name in ten without an extension.
constexpr std::array<const char*, 10> kExtensions = {".pdf", ".docx", ".jpg", ".txt", ".xlsx",
                                                     ".zip", ".mp3", ".exe", ".pdf.exe", ""};

// The fixed seed makes every run check the same names, as the standard defines mt19937's sequence
// exactly. Adding, removing or reordering a random() call changes all later names, and with them
// the comparison with earlier results.
std::vector<std::string> sample_names(std::size_t count) {
  std::mt19937 random(42);
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string name;
    const std::size_t words = 1 + random() % 3;
    for (std::size_t w = 0; w < words; ++w) {
      // The separator goes only between words: "_" about once in four, else a space.
      if (w) name += random() % 4 == 0 ? "_" : " ";
      name += kWords[random() % kWords.size()];
    }
    if (random() % 3 == 0) name += " " + std::to_string(random() % 10000);
    // A few hostile names among the ordinary ones.
    if (random() % 50 == 0) name += "\u202E";
    if (random() % 50 == 0) name += "p\u0430ypal";
    if (random() % 50 == 0) name += "\u2215x";
    name += kExtensions[random() % kExtensions.size()];
    names.push_back(std::move(name));
  }
  return names;
}

// Every name checked once per iteration, with one checker for them all.
void check_all(benchmark::State& state, const std::vector<std::string>& names) {
  // Built before the loop, so its cost stays out of the per-name figure; RiskCheckerSetUp measures
  // that cost by itself.
  const core_fs::risks::RiskChecker checker(core_fs::testing::default_settings());
  std::size_t found = 0;
  for (auto _ : state) {
    // Summing the number of risks found makes each result count, so the checks cannot be optimised
    // away.
    for (const auto& name : names) found += core_fs::risks::name_risks(name, checker).size();
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}

// The names are made before check_all starts its loop, so generating them is not timed.
void NameRisks100k(benchmark::State& state) { check_all(state, sample_names(100'000)); }
BENCHMARK(NameRisks100k)->Unit(benchmark::kMillisecond);

// Names as a tree of sources and documentation holds them: printable ASCII, a few scripts.
std::vector<std::string> ascii_names(std::size_t count) {
  constexpr std::array<const char*, 12> kStems = {"changelog", "README", "copyright", "config", "index",
                                                  "stdio", "NEWS", "api-reference", "x86_64", "LICENSE",
                                                  "install", "build_all"};
  constexpr std::array<const char*, 10> kSuffixes = {".Debian.gz", ".md", "", ".h", ".html",
                                                     ".hpp", ".txt.gz", ".sh", ".py", ".1"};
  // Seeded separately from sample_names, so changing one generator leaves the other's names as
  // they were.
  std::mt19937 random(7);
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = kStems[random() % kStems.size()];
    // Half the names get a number from 0 to 999, giving for example "config-417.h".
    if (random() % 2 == 0) name += "-" + std::to_string(random() % 1000);
    name += kSuffixes[random() % kSuffixes.size()];
    names.push_back(std::move(name));
  }
  return names;
}

// Shares check_all and the name count with NameRisks100k, so the difference between the two comes
// from the names alone.
void AsciiNameRisks100k(benchmark::State& state) { check_all(state, ascii_names(100'000)); }
BENCHMARK(AsciiNameRisks100k)->Unit(benchmark::kMillisecond);

void RiskCheckerSetUp(benchmark::State& state) {
  // Fetched once outside the loop, so only building and destroying the checker is timed.
  const core_fs::FsSettings settings = core_fs::testing::default_settings();
  for (auto _ : state) {
    core_fs::risks::RiskChecker checker(settings);
    // Passing the address makes the compiler treat the checker as used, so its construction is
    // kept.
    benchmark::DoNotOptimize(&checker);
  }
}
BENCHMARK(RiskCheckerSetUp)->Unit(benchmark::kMicrosecond);

}  // namespace
