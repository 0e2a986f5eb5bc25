// The create operation through the real helper: the frames it answers, and archives it writes
// checked by other programs.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "foreign/helper/test_support.hpp"
#include "foreign/proto/sets.hpp"
#include "sys/stream.hpp"

namespace foreign::helper::test {
namespace {

using proto::EntryKind;
using proto::ErrorCode;

// Copies by length, so a NUL inside the text survives; the NUL cases below depend on that.
std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// One input stream, built frame by frame.
class InputStream {
 public:
  // Writes just the header frame. The size is passed on as given, even when absent or untrue, so a
  // test can announce something other than what it sends.
  InputStream& entry(std::uint64_t index, const std::string& path, EntryKind kind, std::optional<std::uint64_t> size,
                     std::optional<std::string> link = std::nullopt) {
    proto::EntryHeader header;
    header.index = index;
    header.path = bytes(path);
    header.path_utf8 = true;
    header.kind = kind;
    header.size = size;
    header.mtime = 1700000000;
    header.mode = kind == EntryKind::Dir ? 0755U : 0644U;
    if (link) header.link = bytes(*link);
    return add(proto::Input{header});
  }
  InputStream& data(const std::string& text) {
    const auto value = bytes(text);
    return add(proto::Input{proto::Input::Data{proto::Payload::owned(value)}});
  }
  // Index and count come from the caller and are not derived from earlier frames, which lets tests
  // build ends that do not match.
  InputStream& end_entry(std::uint64_t index, std::uint64_t count) { return add(proto::Input{proto::EntryEnd{index, count}}); }
  InputStream& end() { return add(proto::Input{proto::Input::End{}}); }
  // A whole file: header, contents in frames of at most `piece` bytes, entry end.
  InputStream& file(std::uint64_t index, const std::string& path, const std::string& text, std::size_t piece = 65536) {
    entry(index, path, EntryKind::File, text.size());
    // With a piece of 2, "hello" leaves as "he", "ll" and "o"; an empty text sends no data frame
    // at all.
    for (std::size_t at = 0; at < text.size(); at += piece) data(text.substr(at, piece));
    return end_entry(index, text.size());
  }
  [[nodiscard]] const std::vector<std::uint8_t>& bytes_() const { return out_.bytes(); }

 private:
  // Each builder method ends here; returning the stream itself lets the calls be chained.
  InputStream& add(const proto::Input& input) {
    EXPECT_TRUE(input.write(out_).has_value());
    return *this;
  }
  sys::MemoryWriter out_;
};

struct CreateRun {
  int exit_status = -1;
  std::vector<proto::Msg> frames;
  // Stays as received unless a done frame brought a head and at least 32 bytes arrived.
  std::string archive;  // the data frames joined, the 7-Zip head laid over the start
  std::size_t largest_data = 0;
  std::optional<proto::ErrorFrame> fatal;
  std::vector<proto::ErrorFrame> entry_errors;
  std::optional<proto::Done> done;
  std::vector<proto::EntryEnd> ends;
  // The first data frame as it came off the pipe, before the head is laid over the archive.
  std::string first_data;
  std::string stderr_text;
};

struct Options {
  std::string writer = "zip";
  std::optional<std::string> filter;
  std::optional<std::string> method;
  std::optional<std::int64_t> level;
  std::optional<std::string> encryption;
  std::optional<std::string> password;
  std::uint64_t chunk = 65536;
  // Being set is what counts; the text is not looked at.
  std::optional<std::string> no_writer;  // set to leave the writer out
};

// Runs one create operation from start to end. The input stream goes into a file that becomes the
// helper's descriptor 0, the options become the request on the control stream, and the callback
// sorts the answers into a CreateRun while also keeping them in order.
CreateRun create(const Options& options, const InputStream& input) {
  TempDir dir;
  const auto input_path = dir / "input";
  {
    std::FILE* f = std::fopen(input_path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return {};
    const auto& in = input.bytes_();
    EXPECT_EQ(std::fwrite(in.data(), 1, in.size(), f), in.size());
    // Closed before the helper starts, so that buffered bytes have reached the file it reads.
    std::fclose(f);
  }
  proto::Request request;
  request.op = proto::Op::Create;
  request.chunk = options.chunk;
  if (!options.no_writer) request.writer = options.writer;
  request.filter = options.filter;
  request.method = options.method;
  request.level = options.level;
  request.encryption = options.encryption;
  std::optional<std::vector<std::uint8_t>> password;
  if (options.password) password = bytes(*options.password);

  testing::Launch launch;
  launch.helper = helper_path();
  launch.archive = input_path;
  launch.control = testing::control_stream(request, password);
  CreateRun run;
  // Captures run by reference, which holds because run_helper calls it before returning.
  launch.on_frame = [&](testing::Received&& received) {
    auto& value = received.msg.value;
    if (auto* data = std::get_if<proto::Msg::Data>(&value)) {
      const auto b = data->bytes.bytes();
      // The joined archive is empty until the first bytes arrive, so this keeps the first frame
      // and leaves later ones out.
      if (run.archive.empty()) run.first_data.assign(b.begin(), b.end());
      run.archive.append(b.begin(), b.end());
      run.largest_data = std::max(run.largest_data, b.size());
    }
    if (auto* fatal = std::get_if<proto::Msg::Fatal>(&value)) run.fatal = fatal->error;
    if (auto* error = std::get_if<proto::Msg::EntryError>(&value)) run.entry_errors.push_back(error->error);
    if (auto* done = std::get_if<proto::Done>(&value)) run.done = *done;
    if (auto* end = std::get_if<proto::EntryEnd>(&value)) run.ends.push_back(*end);
    // Moved last, because the branches above still read the message. Since its storage leaves with
    // it, the driver finds none to use again.
    run.frames.push_back(std::move(received.msg));
  };
  auto outcome = testing::run_helper(launch);
  EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error());
  if (!outcome) return run;
  // Each frame must decode, even in the cases that expect the helper to report a failure.
  EXPECT_EQ(outcome->protocol_error, "");
  run.exit_status = outcome->exit_status;
  run.stderr_text = outcome->stderr_text;
  // Does what the client does with its target file: the 32 bytes at the start give way to the real
  // start header, with the length unchanged.
  if (run.done && run.done->head && run.archive.size() >= 32)
    run.archive.replace(0, 32, std::string(run.done->head->begin(), run.done->head->end()));
  return run;
}

void expect_fatal(const CreateRun& run, ErrorCode code, const std::string& detail) {
  // A reported failure still exits with 0, because the fatal frame reached the client; status 1
  // belongs to a broken output.
  EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
  ASSERT_TRUE(run.fatal.has_value());
  EXPECT_EQ(run.fatal->code, code) << run.fatal->detail;
  EXPECT_EQ(run.fatal->detail, detail);
  // A run ends with either a fatal frame or a done frame, not both.
  EXPECT_FALSE(run.done.has_value());
}

struct Case {
  std::string name;
  Options options;
  InputStream input;
  std::function<void(const CreateRun&)> check;
};

// Starts from the defaults, a zip with 64 KiB chunks, so a case names just what differs.
Options with(std::function<void(Options&)> edit) {
  Options o;
  edit(o);
  return o;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  // A tar archive ends with two zero blocks of 512 bytes, and with no padding of the last block
  // these 1024 bytes are the whole archive.
  out.push_back({"TarOfNothingIsItsEndBlocks", with([](Options& o) { o.writer = "ustar"; }), InputStream().end(),
                 [](const CreateRun& run) {
                   ASSERT_TRUE(run.done.has_value());
                   EXPECT_EQ(run.done->entries, 0U);
                   EXPECT_FALSE(run.done->head.has_value());
                   EXPECT_TRUE(run.done->filters.empty());
                   EXPECT_EQ(run.archive, std::string(1024, '\0'));
                   // The greeting comes first, before any data frame.
                   EXPECT_TRUE(std::holds_alternative<proto::Hello>(run.frames.front().value));
                 }});
  // Index 7 on the first entry shows that the helper echoes the client's number and does not count
  // for itself.
  out.push_back({"ZipFileInTwoFrames", Options(),
                 InputStream().entry(7, "a.txt", EntryKind::File, 5).data("he").data("llo").end_entry(7, 5).end(),
                 [](const CreateRun& run) {
                   ASSERT_TRUE(run.done.has_value()) << (run.fatal ? run.fatal->detail : "");
                   EXPECT_EQ(run.done->entries, 1U);
                   EXPECT_EQ(run.done->format, "ZIP");
                   ASSERT_EQ(run.ends.size(), 1U);
                   EXPECT_EQ(run.ends[0], (proto::EntryEnd{7, 5}));
                   EXPECT_FALSE(run.done->head.has_value());
                   EXPECT_EQ(run.archive.substr(0, 4), "PK\x03\x04");
                 }});
  // After "he" 2 of 5 bytes are in; "llo!" makes 6, so the second data frame is refused before the
  // entry end is read.
  out.push_back({"MoreContentThanTheSize", Options(),
                 InputStream().entry(0, "a", EntryKind::File, 5).data("he").data("llo!").end_entry(0, 6).end(),
                 [](const CreateRun& run) { expect_fatal(run, ErrorCode::Protocol, "вміст довший за розмір"); }});
  // An absent size is taken as 0, so the single byte is already one too many.
  out.push_back({"ContentForAFileWithoutASize", Options(),
                 InputStream().entry(0, "a", EntryKind::File, std::nullopt).data("x").end_entry(0, 1).end(),
                 [](const CreateRun& run) { expect_fatal(run, ErrorCode::Protocol, "вміст довший за розмір"); }});
  // All 5 bytes arrived as announced; the client's own count of 4 is what fails.
  out.push_back({"EntryEndCountDiffers", Options(),
                 InputStream().entry(0, "a", EntryKind::File, 5).data("hello").end_entry(0, 4).end(),
                 [](const CreateRun& run) { expect_fatal(run, ErrorCode::Protocol, "кінець запису не збігся"); }});
  // The count is right here, so the index alone causes the refusal.
  out.push_back({"EntryEndIndexDiffers", Options(),
                 InputStream().entry(0, "a", EntryKind::File, 1).data("h").end_entry(1, 1).end(),
                 [](const CreateRun& run) { expect_fatal(run, ErrorCode::Protocol, "кінець запису не збігся"); }});
  // File, directory and symlink are the kinds that create accepts; a hard link ends the run even
  // with its target given.
  out.push_back({"HardLinkRefused", Options(),
                 InputStream().entry(0, "a", EntryKind::Hardlink, std::nullopt, "b").end(),
                 [](const CreateRun& run) { expect_fatal(run, ErrorCode::Protocol, "вид запису"); }});
  // The explicit length of 3 matters: built from the literal alone, the string would stop at the
  // NUL and hold just "a".
  out.push_back({"NulInPath", Options(), InputStream().entry(0, std::string("a\0b", 3), EntryKind::Dir, std::nullopt).end(),
                 [](const CreateRun& run) { expect_fatal(run, ErrorCode::Protocol, "NUL у шляху"); }});
  out.push_back({"DataWithoutEntry", Options(), InputStream().data("x").end(),
                 [](const CreateRun& run) { expect_fatal(run, ErrorCode::Protocol, "кадр поза порядком"); }});
  // The end frame comes while the entry is still open, which is the same order error as data
  // without an entry.
  out.push_back({"EndInsideEntry", Options(), InputStream().entry(0, "a", EntryKind::File, 1).end(),
                 [](const CreateRun& run) { expect_fatal(run, ErrorCode::Protocol, "кадр поза порядком"); }});
  // The stream stops after a header, with neither entry end nor end frame, so the helper meets the
  // end of its input.
  out.push_back({"InputCutShort", Options(), InputStream().entry(0, "a", EntryKind::Dir, std::nullopt),
                 [](const CreateRun& run) { expect_fatal(run, ErrorCode::Protocol, "вхід обірвано"); }});
  out.push_back({"NoWriter", with([](Options& o) { o.no_writer = ""; }), InputStream().end(),
                 [](const CreateRun& run) { expect_fatal(run, ErrorCode::Protocol, "немає writer"); }});
  out.push_back({"SevenZipStreamsAPlaceholderAndHandsBackTheHead", with([](Options& o) { o.writer = "7zip"; }),
                 InputStream().file(0, "a.txt", "hello").end(), [](const CreateRun& run) {
                   ASSERT_TRUE(run.done.has_value()) << (run.fatal ? run.fatal->detail : "");
                   // The start header depends on what follows it and cannot be known yet, so the
                   // stream begins with 32 zero bytes and the done frame brings the real ones.
                   EXPECT_EQ(run.first_data.substr(0, 32), std::string(32, '\0'));
                   ASSERT_TRUE(run.done->head.has_value());
                   EXPECT_EQ(run.done->head->size(), 32U);
                   // The 7-Zip signature, present because create has laid the head over the zeros.
                   EXPECT_EQ(run.archive.substr(0, 6), "7z\xBC\xAF\x27\x1C");
                 }});
  out.push_back({"LevelGoesToTheGzipFilter", with([](Options& o) {
                   o.writer = "ustar";
                   o.filter = "gzip";
                   o.level = 9;
                 }),
                 InputStream().file(0, "a", "hello").end(), [](const CreateRun& run) {
                   ASSERT_TRUE(run.done.has_value()) << (run.fatal ? run.fatal->detail : "");
                   // The filter chain holds gzip alone; the "none" filter is not reported.
                   EXPECT_EQ(run.done->filters, std::vector<std::string>{"gzip"});
                   // gzip's header says "maximum compression" in its extra-flags byte.
                   ASSERT_GT(run.archive.size(), 9U);
                   EXPECT_EQ(static_cast<unsigned char>(run.archive[8]), 2U);
                 }});
  out.push_back({"LevelGoesToTheZipFormat", with([](Options& o) { o.level = 9; }),
                 InputStream().file(0, "a", "hello").end(),
                 [](const CreateRun& run) { ASSERT_TRUE(run.done.has_value()) << (run.fatal ? run.fatal->detail : ""); }});
  // The zip format takes a single digit as its level, so 10 is refused while the writer is set up.
  // The wording is the library's and is left unchecked.
  out.push_back({"LevelOutOfRangeForZip", with([](Options& o) { o.level = 10; }), InputStream().end(),
                 [](const CreateRun& run) {
                   ASSERT_TRUE(run.fatal.has_value());
                   EXPECT_FALSE(run.done.has_value());
                 }});
  // The detail begins with the writer's name, which tells the client which format refused the
  // password.
  out.push_back({"PasswordWithoutEncryption", with([](Options& o) {
                   o.writer = "ustar";
                   o.password = "secret";
                 }),
                 InputStream().end(),
                 [](const CreateRun& run) { expect_fatal(run, ErrorCode::UnsupportedFeature, "ustar: пароль не підтримується"); }});
  // No encryption option has been set at this point: the missing password is noticed first, and
  // the frame carries no detail.
  out.push_back({"EncryptionWithoutPassword", with([](Options& o) { o.encryption = "aes256"; }), InputStream().end(),
                 [](const CreateRun& run) { expect_fatal(run, ErrorCode::NeedsPassword, ""); }});
  out.push_back({"NulInPassword", with([](Options& o) {
                   o.encryption = "aes256";
                   o.password = std::string("a\0b", 3);
                 }),
                 InputStream().end(), [](const CreateRun& run) { expect_fatal(run, ErrorCode::Protocol, "NUL у паролі"); }});
  // The check looks at the start of the detail, since the rest repeats the offending value in its
  // lossy form.
  out.push_back({"NulInMethod", with([](Options& o) { o.method = std::string("de\0flate", 8); }), InputStream().end(),
                 [](const CreateRun& run) {
                   ASSERT_TRUE(run.fatal.has_value());
                   EXPECT_EQ(run.fatal->code, ErrorCode::Protocol);
                   EXPECT_EQ(run.fatal->detail.rfind("NUL у «", 0), 0U) << run.fatal->detail;
                 }});
  // The message is the library's own; its "not supported" is what classify_write_error turns into
  // UnsupportedFeature.
  out.push_back({"XzFilterIsMissing", with([](Options& o) {
                   o.writer = "ustar";
                   o.filter = "xz";
                 }),
                 InputStream().end(), [](const CreateRun& run) {
                   expect_fatal(run, ErrorCode::UnsupportedFeature, "xz compression not supported on this platform");
                 }});
  out.push_back({"SevenZipPpmd", with([](Options& o) {
                   o.writer = "7zip";
                   o.method = "ppmd";
                 }),
                 InputStream().end(), [](const CreateRun& run) {
                   expect_fatal(run, ErrorCode::UnsupportedFeature, "`ppmd' compression not supported on this platform");
                 }});
  // The name goes in as "LZMA2" and comes back in lower case, because the library quotes its own
  // spelling.
  out.push_back({"SevenZipLzma2", with([](Options& o) {
                   o.writer = "7zip";
                   o.method = "LZMA2";
                 }),
                 InputStream().end(), [](const CreateRun& run) {
                   expect_fatal(run, ErrorCode::UnsupportedFeature, "`lzma2' compression not supported on this platform");
                 }});
  // The library refuses this pair without setting a message, so required_option names the pair
  // itself.
  out.push_back({"ZipZstdRefusedWithoutAWord", with([](Options& o) { o.method = "zstd"; }), InputStream().end(),
                 [](const CreateRun& run) { expect_fatal(run, ErrorCode::UnsupportedFeature, "compression=zstd"); }});
  // "No such format" contains none of the phrases that mark a missing feature, so the code stays
  // WriteError.
  out.push_back({"UnknownWriter", with([](Options& o) { o.writer = "nonesuch"; }), InputStream().end(),
                 [](const CreateRun& run) {
                   ASSERT_TRUE(run.fatal.has_value());
                   EXPECT_EQ(run.fatal->code, ErrorCode::WriteError) << run.fatal->detail;
                   EXPECT_EQ(run.fatal->detail, "No such format 'nonesuch'");
                 }});
  // The content is larger than two chunks, so the archive needs several frames; the limit is an
  // upper bound and need not be reached.
  out.push_back({"FramesNeverExceedTheChunk", with([](Options& o) {
                   o.writer = "ustar";
                   o.chunk = 262144;
                 }),
                 InputStream().file(0, "big", std::string(600000, 'z')).end(), [](const CreateRun& run) {
                   ASSERT_TRUE(run.done.has_value());
                   EXPECT_LE(run.largest_data, 262144U);
                 }});
  // The tar is 512 bytes of header, 20480 of padded content and 1024 of end blocks, 22016 in all:
  // five frames of 4096 and a last one of 1536.
  out.push_back({"DataFramesAreCutAtTheChunk", with([](Options& o) {
                   o.writer = "ustar";
                   o.chunk = 4096;
                 }),
                 InputStream().file(0, "big", std::string(20000, 'z')).end(), [](const CreateRun& run) {
                   ASSERT_TRUE(run.done.has_value());
                   EXPECT_EQ(run.largest_data, 4096U);
                   EXPECT_EQ(run.archive.size() % 512, 0U);
                 }});
  // The helper raises a chunk of 0 to 1, so the 1024 bytes of an empty tar arrive one per frame.
  out.push_back({"ChunkZeroMeansOneByteFrames", with([](Options& o) {
                   o.writer = "ustar";
                   o.chunk = 0;
                 }),
                 InputStream().end(), [](const CreateRun& run) {
                   ASSERT_TRUE(run.done.has_value());
                   EXPECT_EQ(run.largest_data, 1U);
                   EXPECT_EQ(run.archive.size(), 1024U);
                 }});
  return out;
}

TEST(HelperCreate, Cases) {
  for (auto& c : cases()) {
    // Names the case in each failure message, since all of them share this one test.
    SCOPED_TRACE(c.name);
    const CreateRun run = create(c.options, c.input);
    // Holds for the cases that expect a fatal frame as well.
    EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
    c.check(run);
  }
}

TEST(HelperCreate, ClosedOutputExitsOne) {
  TempDir dir;
  InputStream input;
  input.file(0, "a", std::string(100000, 'q')).end();
  write_file(dir / "input", text_of(input.bytes_()));
  proto::Request request;
  request.op = proto::Op::Create;
  request.chunk = 4096;
  request.writer = "7zip";
  testing::Launch launch;
  launch.helper = helper_path();
  launch.archive = dir / "input";
  launch.control = testing::control_stream(request);
  launch.close_stdout = true;
  auto outcome = testing::run_helper(launch);
  ASSERT_TRUE(outcome.has_value());
  // The helper notices the failed write and exits by itself; had SIGPIPE killed it, the driver
  // would report -1.
  EXPECT_EQ(outcome->exit_status, 1);
  for (const auto& r : outcome->frames) EXPECT_FALSE(std::holds_alternative<proto::Done>(r.msg.value));
}

// Gives the same 300000 letters from "a" to "g" on each run: repetitive enough to compress, yet
// not a single run of one byte. The unsigned arithmetic wraps by definition, so the sequence does
// not depend on the platform.
std::string big_text() {
  std::string big;
  std::uint32_t x = 12345;
  for (int i = 0; i < 300000; ++i) {
    x = x * 1103515245U + 12345U;
    // Takes the upper half of the state, as the low bits of such a generator repeat after short
    // periods.
    big.push_back(static_cast<char>('a' + (x >> 16) % 7));
  }
  return big;
}

// The contents every archive below holds.
InputStream corpus() {
  // The end frame is left to the caller, which can still add entries.
  InputStream in;
  in.file(0, "hello.txt", "hello", 2);
  // Directories need their entry end too, with a count of 0.
  in.entry(1, "dir", EntryKind::Dir, std::nullopt).end_entry(1, 0);
  // The 300000 bytes go out as four data frames of 70000 and one of 20000, under a name that is
  // not ASCII.
  in.file(2, "dir/ünïcødé.txt", big_text(), 70000);
  in.file(3, "empty", "");
  return in;
}

struct OracleCase {
  std::string name;
  Options options;
  // Each of these has to be installed, otherwise the case is passed over.
  std::vector<std::string> tools;
  std::string file;  // the archive's name in the scratch folder
  std::string test;  // a command that checks the archive as a whole
  std::string cat;   // prints one member, "{}" standing for its name
  bool links = true;
};

TEST(HelperCreate, OthersReadWhatItWrites) {
  const std::string py = "/usr/bin/python3";
  std::vector<OracleCase> oracle = {
      {"ZipDeflate", Options(), {"unzip"}, "a.zip", "unzip -t a.zip",
       py + " -c \"import zipfile,sys; sys.stdout.buffer.write(zipfile.ZipFile('a.zip').read(sys.argv[1]))\" '{}'"},
      {"ZipStore", with([](Options& o) { o.method = "store"; }), {"unzip"}, "a.zip", "unzip -t a.zip",
       py + " -c \"import zipfile,sys; sys.stdout.buffer.write(zipfile.ZipFile('a.zip').read(sys.argv[1]))\" '{}'"},
      {"ZipAes", with([](Options& o) {
         // A password outside ASCII shows that its bytes reach the key derivation as the other
         // program reads them.
         o.encryption = "aes256";
         o.password = "pässwörd";
       }),
       {"7zz"}, "a.zip", "7zz t -ppässwörd a.zip", "7zz e -so -ppässwörd a.zip '{}'"},
      {"ZipTraditional", with([](Options& o) {
         o.encryption = "traditional";
         o.password = "secret";
       }),
       {"unzip", "7zz"}, "a.zip", "unzip -t -Psecret a.zip && 7zz t -psecret a.zip", "unzip -p -Psecret a.zip '{}'"},
      {"Tar", with([](Options& o) { o.writer = "pax"; }), {"bsdtar"}, "a.tar", "bsdtar -tf a.tar", "bsdtar -xOf a.tar '{}'"},
      {"TarGz", with([](Options& o) {
         o.writer = "ustar";
         o.filter = "gzip";
       }),
       {"bsdtar", "gzip"}, "a.tar.gz", "gzip -t a.tar.gz && bsdtar -tf a.tar.gz", "bsdtar -xOf a.tar.gz '{}'"},
      {"TarZstd", with([](Options& o) {
         o.writer = "pax";
         o.filter = "zstd";
         // Together with a filter, this level goes to zstd and not to the tar format.
         o.level = 19;
       }),
       {"bsdtar", "zstd"}, "a.tar.zst", "zstd -qt a.tar.zst && bsdtar -tf a.tar.zst", "bsdtar -xOf a.tar.zst '{}'"},
      {"SevenZipCopy", with([](Options& o) {
         o.writer = "7zip";
         o.method = "copy";
       }),
       {"7zz"}, "a.7z", "7zz t a.7z", "7zz e -so a.7z '{}'"},
      {"SevenZipDeflate", with([](Options& o) {
         o.writer = "7zip";
         o.method = "deflate";
       }),
       {"7zz"}, "a.7z", "7zz t a.7z", "7zz e -so a.7z '{}'"},
      {"SevenZipBzip2", with([](Options& o) { o.writer = "7zip"; }), {"7zz"}, "a.7z", "7zz t a.7z", "7zz e -so a.7z '{}'"},
      {"SevenZipZstd", with([](Options& o) {
         o.writer = "7zip";
         o.method = "zstd";
         o.level = 7;
       }),
       {"/usr/bin/python3"}, "a.7z", py + " -c 'import py7zr; py7zr.SevenZipFile(\"a.7z\").testzip()'",
       py + " -c \"import py7zr,sys; d=py7zr.SevenZipFile('a.7z').read([sys.argv[1]]); sys.stdout.buffer.write(d[sys.argv[1]].read())\" '{}'"},
  };
  const std::string big = big_text();
  for (const auto& c : oracle) {
    SCOPED_TRACE(c.name);
    bool missing = false;
    for (const auto& tool : c.tools) missing = missing || !have(tool);
    // Finding python3 is not enough for this case: it also needs the py7zr module, which is tried
    // by importing it.
    if (c.name == "SevenZipZstd" && !shell("/", py + " -c 'import py7zr, pyzstd'") &&
        !shell("/", py + " -c 'import py7zr'"))
      missing = true;
    if (missing) {
      std::printf("skipped %s: a checking tool is not installed\n", c.name.c_str());
      // Leaves out this case alone; the others still run.
      continue;
    }
    InputStream input = corpus();
    input.end();
    const CreateRun run = create(c.options, input);
    ASSERT_TRUE(run.done.has_value()) << (run.fatal ? run.fatal->detail : run.stderr_text);
    // The directory and the empty file count as entries, next to the two files with contents.
    EXPECT_EQ(run.done->entries, 4U);
    TempDir dir;
    write_file(dir / c.file, run.archive);
    EXPECT_TRUE(shell(dir.path(), c.test)) << c.test;
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"hello.txt", "hello"}, {"dir/ünïcødé.txt", big}, {"empty", ""}}) {
      std::string command = c.cat;
      // Fills in the member's name in place of the first "{}"; each command must hold one, as the
      // position is not checked.
      command.replace(command.find("{}"), 2, name);
      const auto got = capture(dir.path(), command);
      ASSERT_TRUE(got.has_value()) << command;
      // Compares through a plain boolean, so that a mismatch does not print 300000 bytes; the size
      // is shown instead.
      EXPECT_TRUE(*got == text) << name << ": " << got->size() << " bytes";
    }
  }
}

TEST(HelperCreate, SevenZipListsWhatWasGiven) {
  if (!have("7zz")) GTEST_SKIP() << "7zz not installed";
  InputStream input;
  input.file(0, "Ελληνικά.txt", "abc").entry(1, "d", EntryKind::Dir, std::nullopt).end_entry(1, 0);
  // The link sends no content: its target travels in the header, so its entry ends with a count of
  // 0.
  input.file(2, "d/empty", "").entry(3, "d/link", EntryKind::Symlink, std::nullopt, "../Ελληνικά.txt").end_entry(3, 0);
  input.end();
  Options o;
  o.writer = "7zip";
  const CreateRun run = create(o, input);
  ASSERT_TRUE(run.done.has_value()) << (run.fatal ? run.fatal->detail : "");
  TempDir dir;
  write_file(dir / "a.7z", run.archive);
  const auto listing = capture(dir.path(), "7zz l -slt a.7z");
  ASSERT_TRUE(listing.has_value());
  // The newline after "d" is needed, since "Path = d" alone would also match "Path = d/empty".
  for (const std::string want : {"Path = Ελληνικά.txt", "Path = d\n", "Path = d/empty", "Path = d/link"})
    EXPECT_NE(listing->find(want), std::string::npos) << want << "\n" << *listing;
  const auto link = capture(dir.path(), "7zz e -so a.7z d/link");
  ASSERT_TRUE(link.has_value());
  // A symlink's content in the archive is its target, so extracting it to stdout prints the path
  // it points to.
  EXPECT_EQ(*link, "../Ελληνικά.txt");
}

}  // namespace
}  // namespace foreign::helper::test
