/*
 * Pins down the exact texts, catalogue keys, message arguments and conversions of the container's
 * error types. Most tests build errors through the public factories, put them in a table beside
 * the expected result and compare row by row. The expected strings are written out by hand, so
 * rewording a message or moving a kind to another key fails here until the table is changed too.
 * Where a text comes from a lower layer, some rows take it from that layer instead of repeating
 * it.
 */
#include "core-format/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core_format::error {
namespace {

// Has one row for each FormatError kind. Critical tags are listed in decimal, while the missing
// tag in the Tlv row appears in hexadecimal because that text comes from TlvError.
TEST(FormatErrorDisplay, EachVariantNamesItsRegionOrLimit) {
  // The Io row asks the standard library for its message, since the wording of system errors
  // differs between platforms.
  const std::vector<std::pair<FormatError, std::string>> cases = {
      {FormatError::check(Region::Trailer), "Trailer: контрольна сума не збіглася"},
      {FormatError::unknown_critical(Region::Header, {33, 69}), "Header: невідомі критичні теги [33, 69]"},
      {FormatError::invalid(Region::VolTail, "коротше за VolTail"), "VolTail: коротше за VolTail"},
      {FormatError::tlv(Region::HiddenSlots, tlv::TlvError::missing(0x7F)),
       "HiddenSlots: немає обовʼязкового тегу 0x7F"},
      {FormatError::limit("slots_max", 65, 64), "slots_max: 65 понад межу 64"},
      {FormatError::io(std::make_error_code(std::errc::io_error)),
       "читання: " + std::make_error_code(std::errc::io_error).message()},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each wrong row.
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

// Repeats the name table on purpose: swapping two names in region_name, or renumbering Region,
// breaks the match.
TEST(FormatErrorDisplay, RegionNamesFollowTheirNumbers) {
  const std::vector<std::string> names = {"Prologue", "Header",   "KeySlot", "HiddenSlots", "Data",
                                          "Index",    "IndexCopy", "Trailer", "End",        "VolTail",
                                          "Recovery", "Stream",   "Parity"};
  // Only the numbers listed above are visited, so a new region is not covered until its name is
  // added to this list.
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(region_name(static_cast<Region>(i)), names[i]);
}

// Wraps one error case, such as ce::AuthFailed{}, into the CryptoError that the factories and
// from_crypto take.
core_crypto::CryptoError crypto(core_crypto::error::Detail detail) { return {std::move(detail)}; }

// Goes through the kinds of OpenError and EntryError and most of those of WriteError. The poisoned
// text is checked through EntryError::write, which also shows that nesting adds no prefix.
TEST(ContainerErrorDisplay, OpenEntryAndWriteErrorsShowTheirFixedTexts) {
  namespace ce = core_crypto::error;
  // One I/O error serves four rows, reading the archive, writing the target, reading the source
  // and writing a volume, so those rows differ only in the prefix.
  const auto eof = IoError::unexpected_eof("кінець файлу");
  // Holds finished strings because the three error classes have no common base; display() runs
  // while the table is built. EntryError::limit takes value, max and name, whereas
  // WriteError::limit takes the name first, yet both print name, value, max.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {OpenError::format(FormatError::check(Region::Trailer)).display(), "Trailer: контрольна сума не збіглася"},
      {OpenError::newer_version(2, 1).display(), "архів версії 2, ця програма читає до 1"},
      {OpenError::unsupported_features({3, 4}).display(), "архів потребує функцій [3, 4]"},
      {OpenError::needs_newer("x").display(), "потрібна новіша версія: x"},
      {OpenError::wrong_password().display(), "невірний пароль"},
      {OpenError::wrong_password_or_newer().display(), "невірний пароль або архів створено новішою версією програми"},
      {OpenError::missing_volume(7).display(), "немає тому 7"},
      {OpenError::volumes_mismatch("різні id").display(), "томи не узгоджені: різні id"},
      {OpenError::crypto(crypto(ce::AuthFailed{})).display(),
       "криптографія: " + crypto(ce::AuthFailed{}).display()},
      {OpenError::codec(core_codec::CodecError::unknown_codec(9)).display(), "кодеки: невідомий кодек 9"},
      {OpenError::registry("tag_len").display(), "реєстр не узгоджений з форматом: tag_len"},
      {EntryError::not_found(5).display(), "запису 5 немає"},
      {EntryError::needs_newer("кодек 9").display(), "потрібна новіша версія: кодек 9"},
      {EntryError::damaged("розмір").display(), "запис пошкоджено: розмір"},
      {EntryError::auth_failed(3).display(), "чанк 3: перевірка автентичності не пройшла"},
      {EntryError::codec(core_codec::CodecError::unknown_codec(9)).display(), "кодек: невідомий кодек 9"},
      {EntryError::read_archive(eof).display(), "читання архіву: кінець файлу"},
      {EntryError::write_target(eof).display(), "запис у ціль: кінець файлу"},
      {EntryError::bad_name("порожнє").display(), "неприпустиме імʼя: порожнє"},
      {EntryError::bad_parent(12).display(), "неприпустимий батьківський запис 12"},
      {EntryError::limit(70, 64, "xattr_max").display(), "xattr_max: 70 понад межу 64"},
      {EntryError::read_source(eof).display(), "читання джерела: кінець файлу"},
      {EntryError::write(WriteError::poisoned()).display(), "архів уже зіпсовано попередньою помилкою"},
      {WriteError::volume(eof).display(), "запис тому: кінець файлу"},
      {WriteError::codec(core_codec::CodecError::unknown_codec(9)).display(), "кодеки: невідомий кодек 9"},
      {WriteError::tlv(tlv::TlvError::duplicate(0x7F)).display(), "TLV: " + tlv::TlvError::duplicate(0x7F).display()},
      {WriteError::registry("x").display(), "реєстр не узгоджений з форматом: x"},
      {WriteError::settings("mode").display(), "налаштування: mode"},
      {WriteError::limit("entries_max", 11, 10).display(), "entries_max: 11 понад межу 10"},
      {WriteError::recovery("диск").display(), "запис відновлення: диск"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// Covers keys chosen directly from the entry's kind and keys found by passing inward. A wrong
// password inside a write error goes from EntryError::msg_id to WriteError::msg_id and on to the
// mapping for cryptography errors.
TEST(ContainerErrorMessages, EntryErrorsNameTheCatalogueKeyOfTheirCause) {
  namespace ce = core_crypto::error;
  using core_codec::CodecError;
  // The same full-disk error is used for several kinds to show that the key follows the kind:
  // write_target gives the target key, read_source the damaged-entry key.
  const auto io = IoError::os(std::make_error_code(std::errc::no_space_on_device));
  // Keys are spelled out because the constants in error.cpp are private to that file; a typo in
  // one of them shows up here.
  const std::vector<std::pair<EntryError, std::string_view>> cases = {
      {EntryError::not_found(1), "error.entry_damaged"},
      {EntryError::needs_newer("x"), "error.entry_unsupported"},
      {EntryError::auth_failed(0), "error.entry_damaged"},
      {EntryError::write_target(io), "error.target_unavailable"},
      {EntryError::read_source(io), "error.entry_damaged"},
      {EntryError::codec(CodecError::registry_mismatch("x")), "error.settings_invalid"},
      {EntryError::codec(CodecError::corrupt("x")), "error.entry_damaged"},
      {EntryError::codec(CodecError::needs_newer("lz", 3)), "error.entry_unsupported"},
      {EntryError::codec(CodecError::chunk_size_out_of_range(30, 16, 26)), "error.damaged"},
      {EntryError::write(WriteError::volume(io)), "error.target_unavailable"},
      {EntryError::write(WriteError::poisoned()), "error.target_unavailable"},
      {EntryError::write(WriteError::limit("x", 2, 1)), "error.settings_invalid"},
      {EntryError::write(WriteError::codec(CodecError::dict_unsupported("dict"))), "error.entry_unsupported"},
      {EntryError::write(WriteError::crypto(crypto(ce::WrongPassword{}))), "error.wrong_password"},
      {EntryError::write(WriteError::crypto(crypto(ce::HiddenNotFound{}))), "error.wrong_password_or_newer"},
      {EntryError::write(WriteError::crypto(crypto(ce::SecureAlloc{32}))), "error.crypto_unavailable"},
      {EntryError::write(WriteError::crypto(crypto(ce::UnknownProfile{"x"}))), "error.settings_invalid"},
      {EntryError::write(WriteError::crypto(crypto(ce::NoKeyCommit{}))), "error.damaged"},
      {EntryError::write(WriteError::crypto(crypto(ce::UnsupportedSuite{7}))), "app.update_required"},
      {EntryError::write(WriteError::crypto(crypto(ce::KdfMemory{2, 1}))), "error.kdf_failed"},
      {EntryError::write(WriteError::crypto(crypto(ce::Cancelled{}))), "summary.failed"},
      {EntryError::write(WriteError::crypto(crypto(ce::KdfFailed{}))), "error.kdf_failed"},
  };
  for (const auto& [error, key] : cases) {
    // All rows share one assertion, so the trace adds the error's text to a failure and tells
    // which row it was.
    SCOPED_TRACE(error.display());
    EXPECT_EQ(error.msg_id(), key);
  }
}

TEST(ContainerErrorMessages, OnlyUnsupportedFeaturesCarryArguments) {
  const auto args = OpenError::unsupported_features({3, 4}).msg_args();
  // ASSERT stops the test here if the list is empty; the lines below would otherwise index past
  // its end.
  ASSERT_EQ(args.size(), 1U);
  EXPECT_EQ(args[0].name, "features");
  // The argument is the bare list, without the brackets that display() puts around it.
  EXPECT_EQ(args[0].text, "3, 4");
  EXPECT_TRUE(OpenError::wrong_password().msg_args().empty());
  EXPECT_TRUE(OpenError::needs_newer("x").msg_args().empty());
}

TEST(ContainerErrorConversion, CryptoErrorsAUserMustHearAboutBecomeTheirOwnKinds) {
  namespace ce = core_crypto::error;
  // Equality compares the kind and the detail, so the result must be the same as one built by the
  // direct factory, with no trace of the original cryptography error.
  EXPECT_EQ(OpenError::from_crypto(crypto(ce::WrongPassword{})), OpenError::wrong_password());
  EXPECT_EQ(OpenError::from_crypto(crypto(ce::HiddenNotFound{})), OpenError::wrong_password_or_newer());
  // Compared by text because the slot types have already been turned into a string. NeedsNewer
  // supplies the prefix and from_crypto the rest.
  EXPECT_EQ(OpenError::from_crypto(crypto(ce::NoUsableSlot{{3, 9}})).display(),
            "потрібна новіша версія: типи слотів [3, 9]");
  // The archive's major version, 2, comes first and the supported one, 1, second; swapping them in
  // the conversion would fail both checks below.
  const auto newer = OpenError::from_crypto(crypto(ce::Version{2, 1}));
  EXPECT_EQ(newer, OpenError::newer_version(2, 1));
  EXPECT_EQ(newer.display(), "архів версії 2, ця програма читає до 1");
  EXPECT_EQ(OpenError::from_crypto(crypto(ce::UnsupportedSuite{5})).display(),
            "потрібна новіша версія: набір шифрів 5");
  // An error with no special meaning for the user passes through unchanged as the Crypto kind.
  EXPECT_EQ(OpenError::from_crypto(crypto(ce::AuthFailed{})), OpenError::crypto(crypto(ce::AuthFailed{})));
}

TEST(ContainerErrorConversion, UnknownCriticalTagsMeanANewerProgramIsNeeded) {
  // The region name and tags end up inside the NeedsNewer text, so the result reads as a call for
  // a newer program and not as a format error in the header.
  EXPECT_EQ(OpenError::from_reading(FormatError::unknown_critical(Region::Header, {33, 69})).display(),
            "потрібна новіша версія: Header: критичні теги [33, 69]");
  // A failed checksum is the contrasting case: it must stay a Format error with its region, as
  // damage is not cured by a newer program.
  const auto check = FormatError::check(Region::Index);
  EXPECT_EQ(OpenError::from_reading(check), OpenError::format(check));
}

}  // namespace
}  // namespace core_format::error
