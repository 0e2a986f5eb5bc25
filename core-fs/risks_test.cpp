/*
 * Checks which findings a file name produces, and in which order. The large tables feed names to
 * one shared checker with the default test settings and compare whole lists, so an extra, missing
 * or reordered finding fails. Other tests build their own checkers to change the lists in the
 * settings, to start several threads with nothing remembered, or to move one. Building a checker
 * throws when ICU's spoof library is unavailable.
 */
#include "core-fs/risks.hpp"

#include "core-fs/test_support.hpp"
#include "core-fs/unicode.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace core_fs {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in `core_fs` beside
// `NameRisk`; in the unnamed namespace below it would not be found.
void PrintTo(const NameRisk& risk, std::ostream* os) {
  *os << risk.message_key() << " " << risk.decoy << " " << risk.extension << " «" << risk.text << "»";
  for (char32_t ch : risk.chars) *os << " U+" << std::hex << static_cast<std::uint32_t>(ch);
}

namespace {

using Risks = std::vector<NameRisk>;

// Built on first use and kept until the program ends, so the costly opening of ICU's checker
// happens once for all the tables.
const risks::RiskChecker& checker() {
  static const risks::RiskChecker c(testing::default_settings());
  return c;
}

NameRisk executable(std::string ext) { return NameRisk::executable(std::move(ext)); }
NameRisk double_ext(std::string decoy, std::string exe) { return NameRisk::double_ext(std::move(decoy), std::move(exe)); }
NameRisk control(std::vector<char32_t> chars) { return NameRisk::control_chars(std::move(chars)); }
NameRisk confusable(std::string text) { return NameRisk::confusable(std::move(text)); }
NameRisk space_before_ext() { return NameRisk::space_before_ext(); }

// Spells a character by its number, since many used here are invisible or look just like a Latin
// letter. `u(0x0430)` gives the two bytes D0 B0.
std::string u(char32_t c) { return unicode::utf8(c); }

struct RiskCase {
  std::string what;
  std::string name;
  Risks expected;
};

// A hidden character is left out only when it equals the last one listed: U+200B, `a`, U+200B
// gives one entry, but U+200B, U+200C, U+200B gives three. Katakana NO escapes the separator
// finding only in a word of several letters and one script. Between Latin letters it is flagged
// alone, since Latin with Japanese is an accepted mix; between Cyrillic letters the whole word is
// flagged too.
TEST(NameRisks, FlagsMisleadingNames) {
  const std::string cyrillic_a = u(0x0430);
  const std::string cyrillic_o = u(0x043E);
  // Findings come in the order hidden characters, executable, decoy, space before the extension,
  // mixed words, separator look-alike. For `invoice.PDF .EXE` the last dot gives `exe`; trimming
  // the space before that dot leaves `invoice.PDF`, whose last dot gives `pdf`; the space itself
  // is the third finding. In `x.pdf..exe` only white space is trimmed there, so `x.pdf.` has
  // nothing after its last dot and no decoy is reported.
  const std::vector<RiskCase> cases = {
      {"double extension", "invoice.pdf.exe", {executable("exe"), double_ext("pdf", "exe")}},
      {"upper case, space before the real extension", "invoice.PDF .EXE",
       {executable("exe"), double_ext("pdf", "exe"), space_before_ext()}},
      {"space before a harmless extension", "photo .jpg", {space_before_ext()}},
      {"trailing dots and spaces", "setup.exe. . ", {executable("exe")}},
      {"dot first", ".exe", {}},
      {"no extension", "readme", {}},
      {"empty", "", {}},
      {"doubled dot, no decoy", "a..exe", {executable("exe")}},
      {"decoy dot first", ".pdf.exe", {executable("exe")}},
      {"dots before the real extension are not trimmed for the decoy", "x.pdf..exe", {executable("exe")}},
      {"spaces before the real extension are", "x.pdf  .exe", {executable("exe"), double_ext("pdf", "exe"), space_before_ext()}},
      {"unknown decoy", "notes.md.exe", {executable("exe")}},
      {"decoy but harmless final", "notes.pdf.txt", {}},
      {"shell script", "install.SH", {executable("sh")}},
      {"non-breaking space counts as white space", "photo" + u(0x00A0) + ".jpg", {space_before_ext()}},
      {"ideographic space before the dot", "报告" + u(0x3000) + ".pdf", {space_before_ext()}},
      {"full-width EXE is not exe", "a.ＥＸＥ", {}},
      {"right-to-left override", "invoice" + u(0x202E) + "gpj.exe",
       {control({0x202E}), executable("exe")}},
      {"repeated zero-width spaces listed once", "a" + u(0x200B) + u(0x200B) + "b", {control({0x200B})}},
      {"zero-width spaces separated by another hidden character", "a" + u(0x200B) + u(0x200C) + u(0x200B) + "b",
       {control({0x200B, 0x200C, 0x200B})}},
      {"repeat after a visible character is still a repeat", u(0x200B) + "a" + u(0x200B), {control({0x200B})}},
      {"C0 and C1 controls", "a\tb" + u(0x0085) + "c\x7F", {control({U'\t', 0x85, 0x7F})}},
      {"hidden characters do not hide the extension", "a.e" + u(0x200D) + "xe", {control({0x200D}), executable("exe")}},
      {"soft hyphen inside a decoy", "cv.p" + u(0x00AD) + "df.scr",
       {control({0x00AD}), executable("scr"), double_ext("pdf", "scr")}},
      {"Latin word with one Cyrillic letter", "p" + cyrillic_a + "ypal.pdf", {confusable("p" + cyrillic_a + "ypal")}},
      {"two such words", "p" + cyrillic_a + "ypal l" + cyrillic_o + "gin.txt",
       {confusable("p" + cyrillic_a + "ypal"), confusable("l" + cyrillic_o + "gin")}},
      {"Cyrillic word with a Latin letter", "звiт.docx", {confusable("звiт")}},
      {"one word of each script", "report звіт.pdf", {}},
      {"Cyrillic and Greek letters together", u(0x0416) + u(0x03A9), {confusable(u(0x0416) + u(0x03A9))}},
      {"Han with a Cyrillic letter", "报告" + cyrillic_a, {confusable("报告" + cyrillic_a)}},
      {"Latin with Arabic in one word", "PDF" + u(0x0645) + u(0x0644) + u(0x0641), {confusable("PDF" + u(0x0645) + u(0x0644) + u(0x0641))}},
      {"Greek omicron in a Latin word", "micr" + u(0x03BF) + "soft.txt", {confusable("micr" + u(0x03BF) + "soft")}},
      {"division slash", "a" + u(0x2215) + "b.txt", {confusable(u(0x2215))}},
      {"modifier letter colon", "C" + u(0xA789) + "x.txt", {confusable(u(0xA789))}},
      {"fraction slash", "1" + u(0x2044) + "2.txt", {confusable(u(0x2044))}},
      // Letters that look like separators are read as letters inside a word of their own script,
      // and flagged where they stand alone or among other letters.
      {"katakana NO alone", "docs ノ report.pdf", {confusable("ノ")}},
      {"katakana NO in a Latin word", "docsノreport.pdf", {confusable("ノ")}},
      {"katakana NO between Cyrillic letters", "звітノзвіт", {confusable("звітノзвіт"), confusable("ノ")}},
      {"visarga alone", "a ः b", {confusable("ः")}},
      {"length mark has no script of its own", "a" + u(0x02D0) + "b", {confusable(u(0x02D0))}},
      {"only the first separator look-alike", u(0x2215) + u(0xA789), {confusable(u(0x2215))}},
      {"literal separators are not look-alikes", "a:b\\c", {}},
      {"mixed script before the look-alike", "p" + cyrillic_a + "y" + u(0x2215) + "x",
       {confusable("p" + cyrillic_a + "y"), confusable(u(0x2215))}},
      {"everything at once", u(0x202E) + "p" + cyrillic_a + "y" + u(0x2215) + ".pdf .exe",
       {control({0x202E}), executable("exe"), double_ext("pdf", "exe"), space_before_ext(),
        confusable("p" + cyrillic_a + "y"), confusable(u(0x2215))}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(risks::name_risks(c.name, checker()), c.expected);
  }
}

// `message_key` indexes a fixed array by the value of `kind`, so moving an enumerator without its
// key would hand out the wrong warning.
TEST(NameRisks, MessageKeysFollowTheVariants) {
  EXPECT_EQ(executable("exe").message_key(), "warn.name_executable");
  EXPECT_EQ(double_ext("pdf", "exe").message_key(), "warn.name_double_ext");
  EXPECT_EQ(control({0x202E}).message_key(), "warn.name_control_chars");
  EXPECT_EQ(confusable("x").message_key(), "warn.name_confusable");
  EXPECT_EQ(space_before_ext().message_key(), "warn.name_space_before_ext");
}

TEST(NameRisks, ListsComeFromTheSettings) {
  FsSettings settings = testing::default_settings();
  settings.types.risky_extensions = {"run"};
  settings.types.decoy_extensions = {"md"};
  settings.names.hidden_chars = {{0x2022, 0x2022}};
  const risks::RiskChecker custom(settings);
  EXPECT_EQ(custom.check("x.md.run"), (Risks{executable("run"), double_ext("md", "run")}));
  EXPECT_EQ(custom.check("x.pdf.exe"), Risks{});
  // U+200B lies above the control ranges that are always hidden, so only the list can make it
  // hidden, and this list names U+2022 alone.
  EXPECT_EQ(custom.check("a" + u(0x2022) + "b" + u(0x200B)), (Risks{control({0x2022})}));

  // A printable ASCII character may be called hidden too.
  settings.names.hidden_chars = {{U'~', U'~'}};
  // A new checker is needed, since `custom` copied its lists when it was built. The tilde is 0x7E,
  // the last printable ASCII character; having it in the list turns off the shortcut that checks
  // plain ASCII names for their extension alone.
  const risks::RiskChecker tilde(settings);
  EXPECT_EQ(tilde.check("notes~.md.run"), (Risks{control({U'~'}), executable("run"), double_ext("md", "run")}));
  EXPECT_EQ(tilde.check("notes.md"), Risks{});
}

struct Language {
  std::string name;
  std::vector<std::string> files;
};

// Ordinary file names as people of each interface language write them.
TEST(NameRisks, LeavesOrdinaryNamesInEveryInterfaceLanguageAlone) {
  // Several names sit close to a rule. `Excel表格模板` mixes Latin with Han, which the highly
  // restrictive level still accepts. `ノートパソコンの設定` holds the character that looks like a slash, but
  // the whole run is Japanese writing, so it reads as a letter; the visarga in `दुःख` passes in
  // the same way. `.bashrc` has its only dot in front and so counts as having no extension.
  const std::vector<Language> languages = {
      {"Ukrainian", {"Звіт за квартал.docx", "Фото з відпустки 2024.jpg", "Договір оренди (підписаний).pdf",
                     "Їжак і ґудзик.txt", "Кошторис_проєкту_v2.xlsx", "Пам'ятка для батьків.odt"}},
      {"English", {"Quarterly report.docx", "Vacation photos 2024.jpg", "Meeting notes - final.txt",
                   "résumé.pdf", "IMG_0001.JPG", ".bashrc", "v1.2.3 release notes.md"}},
      {"Spanish", {"Presupuesto año 2024.xlsx", "Canción de cuna.mp3", "Información del señor Muñoz.pdf",
                   "¿Qué es esto?.txt", "Índice_general.docx"}},
      {"Portuguese", {"Relatório de manutenção.pdf", "Apresentação final.pptx", "Orçamento março.xlsx",
                      "Ações e opções.txt", "Conteúdo à parte.odt"}},
      {"French", {"Rapport d'activité.docx", "Photos de l'été.zip", "Leçon n°3 – exercices.pdf",
                  "Œuvres complètes.epub", "Très bientôt « à suivre ».txt"}},
      {"German", {"Präsentation Größe Übersicht.pptx", "Straßenkarte München.pdf", "Lebenslauf_Jürgen.docx",
                  "Bestätigung (Kopie).pdf"}},
      {"Italian", {"Perché così.txt", "Fattura n. 12 - città.pdf", "Verbale riunione più recente.docx",
                   "L'età dell'oro.mp3"}},
      {"Polish", {"Zażółć gęślą jaźń.txt", "Sprawozdanie roczne Łódź.pdf", "Wniosek o urlop.docx",
                  "Źródła_ćwiczeń.odt"}},
      {"Turkish", {"Kullanıcı kılavuzu.pdf", "İstanbul gezisi fotoğrafları.zip", "Şirket toplantı notları.docx",
                   "Öğrenci listesi ÇĞÜŞ.xlsx"}},
      {"Arabic", {"تقرير المبيعات السنوي.pdf", "صور العائلة ٢٠٢٤.zip", "ملاحظات الاجتماع.docx",
                  "فاتورة رقم 15.pdf", "السيرة الذاتية.docx"}},
      {"Hindi", {"वार्षिक रिपोर्ट.pdf", "परिवार की तस्वीरें 2024.zip", "बैठक के नोट्स.docx",
                 "किराये का अनुबंध.pdf", "हिंदी व्याकरण.txt",
                 "दुःख और सुख.docx", "प्रातः काल.jpg"}},
      {"Chinese", {"年度报告.pdf", "家庭照片2024.zip", "会议纪要（最终版）.docx", "简历-张伟.pdf",
                   "財務報表.xlsx", "Excel表格模板.xlsx", "iPhone使用说明.pdf"}},
      {"Japanese", {"会議の議事録.docx", "旅行の写真・東京.zip", "プレゼンテーション資料（最終）.pptx",
                    "ひらがなとカタカナと漢字.txt", "請求書_2024年3月.pdf", "ユーザーガイド.pdf",
                    "ノートパソコンの設定.txt", "テクノロジー ノルウェー.docx",
                    "PDF資料.pdf", "Windowsのバックアップ.zip"}},
      {"Korean", {"연간 보고서.pdf", "가족 사진 2024.zip", "회의록(최종).docx", "韓國語한국어.txt",
                  "이력서_김민준.hwp", "PC카톡 백업.zip"}},
      {"Indonesian", {"Laporan keuangan tahunan.xlsx", "Foto liburan keluarga.zip", "Catatan rapat.docx",
                      "Surat lamaran kerja.pdf"}},
  };
  ASSERT_EQ(languages.size(), 15u);
  for (const auto& language : languages) {
    for (const auto& file : language.files) {
      SCOPED_TRACE(language.name + ": " + file);
      EXPECT_EQ(risks::name_risks(file, checker()), Risks{});
    }
  }
}

TEST(RiskChecker, OneCheckerServesSeveralThreads) {
  // A fresh checker, so its remembered separator answers start unknown and the threads may race to
  // fill the same slot.
  const risks::RiskChecker shared(testing::default_settings());
  const std::vector<std::string> names = {"a" + u(0x2215) + "b", "ノート.txt", "p" + u(0x0430) + "ypal",
                                          "invoice.pdf.exe", "年度报告.pdf", "a" + u(0xA789) + "b"};
  std::vector<Risks> expected;
  // Each expectation comes from a separate checker, which leaves `shared` unused until the threads
  // start.
  for (const auto& name : names) expected.push_back(risks::RiskChecker(testing::default_settings()).check(name));
  // Has its full size before a thread starts, so its elements stay in place while each thread
  // appends to its own.
  std::vector<std::vector<Risks>> seen(4);
  {
    // Leaving this scope joins the threads, as `std::jthread` does on destruction; `seen` must not
    // be read before that.
    std::vector<std::jthread> threads;
    for (auto& results : seen) {
      threads.emplace_back([&] {
        for (int round = 0; round < 50; ++round) {
          for (const auto& name : names) results.push_back(shared.check(name));
        }
      });
    }
  }
  for (const auto& results : seen) {
    // Each thread goes through the six names in order, 50 times, so it has 300 results, and index
    // 8, for example, belongs to name 2.
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], expected[i % names.size()]);
  }
}

TEST(RiskChecker, MovedCheckerKeepsWorking) {
  risks::RiskChecker first(testing::default_settings());
  // Only the pointer to the state moves; the state itself, with its ICU handle and remembered
  // answers, stays where it is. `first` is left without one and must not be asked to check a name
  // again.
  risks::RiskChecker second = std::move(first);
  EXPECT_EQ(second.check("a.pdf.exe"), (Risks{executable("exe"), double_ext("pdf", "exe")}));
}

}  // namespace
}  // namespace core_fs
