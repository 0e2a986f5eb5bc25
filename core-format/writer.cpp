/*
 * Writes an archive front to back into a volume sink. `create` settles codecs, keys and feature
 * bits, then writes the start of the stream: prologue and header, or for a hidden archive room for
 * its tables and a sealed header. File content is then cut into chunks that a pipeline prepares,
 * perhaps on worker threads, and that the calling thread writes in order, so a file's chunks may
 * reach the sink during a later call than the one that added it. Its entry waits in the index
 * builder until the last chunk is written, and index records keep the order of adding. A failed
 * write poisons the shared state, and entries are refused from then on.
 */
#include "core-format/writer.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <limits>

#include "core-crypto/hash.hpp"
#include "core-crypto/sodium.hpp"
#include "core-crypto/suite_registry.hpp"
#include "core-format/fixed.hpp"
#include "core-format/header.hpp"
#include "core-format/tlv.hpp"
#include "core-format/writer_state.hpp"
#include "core-fs/unicode.hpp"
#include "sys/checked.hpp"

namespace core_format::writer {

namespace {

using core_crypto::CryptoError;
using index::EntryKind;
using sys::checked::saturating_add;

template <class T>
using WriteResult = sys::Result<T, WriteError>;
template <class T>
using EntryResult = sys::Result<T, EntryError>;

WriteError settings_error(std::string text) { return WriteError::settings(std::move(text)); }

// Looks the bits up by name, so the masks follow the registry and not constants in code. A feature
// at bit 3 gives the mask 8. One missing name fails the whole lookup, even if the archive being
// written wouldn't use that feature.
WriteResult<FeatureBits> feature_bits(const registry::format::FormatConsts& format) {
  FeatureBits bits;
  const std::pair<std::string_view, std::uint64_t*> wanted[] = {
      {"encryption", &bits.encryption}, {"multi_volume", &bits.multi_volume}, {"recovery", &bits.recovery},
      {"index_copy", &bits.index_copy}, {"redundant_volumes", &bits.redundant_volumes}};
  for (const auto& [name, slot] : wanted) {
    const registry::format::Feature* found = nullptr;
    for (const auto& feature : format.features) {
      // The first feature of that name wins if the registry lists it twice.
      if (feature.name == name && found == nullptr) found = &feature;
    }
    // Shifting a 64-bit value by 64 or more is undefined, so such a bit number is treated like a
    // missing feature.
    if (found == nullptr || found->bit >= 64) {
      return sys::fail(WriteError::registry(fmt::format("немає функції «{}»", name)));
    }
    *slot = std::uint64_t{1} << found->bit;
  }
  return bits;
}

// Without an id the suite stays as the table sets it up; with one, `for_id` picks the suite, and
// an id it doesn't accept becomes a crypto error.
WriteResult<core_crypto::Suite> make_suite(const registry::Registry& registry, std::optional<std::uint16_t> id) {
  const auto settings = core_crypto::suite::SuiteSettings::from_defaults(registry.defaults());
  const auto table = core_crypto::suite::suite_table(registry.format(), settings);
  auto suite = core_crypto::Suite::create(table);
  if (!suite) return sys::fail(WriteError::crypto(std::move(suite).error()));
  if (!id) return std::move(*suite);
  auto chosen = suite->for_id(*id);
  if (!chosen) return sys::fail(WriteError::crypto(std::move(chosen).error()));
  return std::move(*chosen);
}

// Checks the caller's choices that need no key material.
WriteResult<void> check_options(const WriterOptions& options, bool hidden) {
  // Hidden mode seals its header with a subkey that exists only when there is a password.
  if (hidden && !options.password) return sys::fail(settings_error("прихований режим потребує пароля"));
  if (options.password && options.password->size() == 0) return sys::fail(settings_error("порожній пароль"));
  if (options.sealed) {
    // The sealed group is encrypted under the same subkey, so `create` relies on this check before
    // it reads the subkeys.
    if (!options.password) return sys::fail(settings_error("sealed потребує шифрування"));
    // Parsed only to find out now whether the group is well formed; the parsed form is dropped and
    // the caller's bytes are what gets sealed.
    auto parsed = tlv::parse_group(*options.sealed, {});
    if (!parsed) return sys::fail(settings_error("sealed: " + parsed.error().display()));
  }
  return {};
}

// Both modes encode through here, so both keep to the same limits before any of the header is
// written.
WriteResult<ByteVec> encode_header(const Header& header, header::Mode mode, const Spec& spec) {
  auto bytes = header.encode(mode, spec);
  if (!bytes) return sys::fail(WriteError::tlv(std::move(bytes).error()));
  if (bytes->size() > spec.limits.header_max) {
    return sys::fail(WriteError::limit("header_max", bytes->size(), spec.limits.header_max));
  }
  // A separate bound from the configured one: the length ends up in a 32-bit field, where a larger
  // value would be cut.
  if (bytes->size() >= kU32Limit) return sys::fail(settings_error("Header завеликий"));
  return std::move(*bytes);
}

ByteVec to_vec(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Tells how the given name relates to the NFC form that is stored: 0 when it is the same, 1 when
// it was in NFD, 2 for anything else, such as a mix. "é" as one code point gives 0, as "e" with a
// combining accent 1. A plain ASCII name equals both forms and gives 0, because NFC is tested
// first.
std::uint8_t name_form_of(const std::string& given, const std::string& nfc) {
  if (given == nfc) return 0;
  if (given == core_fs::unicode::to_nfd(given)) return 1;
  return 2;
}

// Counts, per attribute, the encoded length of the name, the name and the value. A one-byte
// length, a 5-byte name and a 10-byte value make 16. The additions saturate, so an enormous total
// stays above the limit it is compared with instead of wrapping round to a small number.
std::uint64_t xattrs_size(const std::vector<index::Xattr>& xattrs) {
  std::uint64_t total = 0;
  for (const auto& attr : xattrs) {
    ByteVec len;
    tlv::put_varint(attr.name.size(), len);
    total = saturating_add<std::uint64_t>(total, len.size());
    total = saturating_add<std::uint64_t>(total, attr.name.size());
    total = saturating_add<std::uint64_t>(total, attr.value.size());
  }
  return total;
}

// Fills `buffer` (kept at the size of one chunk) by repeated reads until it is full or the
// source ends; gives how many bytes were read.
IoResult<std::size_t> fill_chunk(ByteSource& source, ByteVec& buffer) {
  std::size_t filled = 0;
  // A short read is not the end of the source; only a read of 0 bytes is. `write_content` depends
  // on this, since it takes a result smaller than the buffer as proof that nothing follows.
  while (filled < buffer.size()) {
    auto got = source.read(std::span(buffer).subspan(filled));
    if (!got) {
      // A read interrupted by a signal is tried again at the same position; `filled` hasn't moved,
      // so no byte is lost or repeated.
      if (got.error().kind() == IoError::Kind::Os && got.error().code() == std::errc::interrupted) continue;
      return sys::fail(std::move(got).error());
    }
    if (*got == 0) break;
    // Clamped, so a source reporting more than it was asked for can't push `filled` past the
    // buffer.
    filled += std::min(*got, buffer.size() - filled);
  }
  return filled;
}

}  // namespace

// A clock set before the epoch gives 0, so the result is never negative.
std::int64_t system_now_ns() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<std::int64_t>(ns);
}

// A failed write may have stored part of the bytes, after which offsets recorded for later chunks
// could no longer be relied on. The flag is therefore set here, in the one place that passes
// stream bytes to the sink, and it is never cleared.
sys::Result<void, WriteError> WriterState::write(std::span<const std::uint8_t> bytes) {
  auto written = sink.write_all(bytes);
  if (written) return {};
  poisoned = true;
  return sys::fail(WriteError::volume(std::move(written).error()));
}

namespace {

// Moves the finished file's chunk table and stored hash into its entry, once it has one.
void settle(WriterState& s, FileTally& tally) {
  // Called from two sides: by `write_chunk` once the last chunk is written and by `commit_file`
  // once the entry has its position. Either may come first. The call that finds both done moves
  // the data, and the earlier one returns here.
  if (!tally.stored || !tally.entry_index) return;
  index::Entry& entry = s.index.pending(*tally.entry_index);
  entry.data_off = tally.data_off.value_or(0);
  entry.chunks = std::move(tally.chunks);
  entry.plain_hash = tally.plain;
  entry.stored_hash = tally.stored;
  // Has to come last: it may encode the entry and drop it from the queue, after which the
  // reference `entry` is no longer valid.
  s.index.completed(*tally.entry_index);
}

sys::Result<void, EntryError> write_chunk(WriterState& s, ChunkJob& job) {
  FileTally& tally = *job.tally;
  // Chunks of a file that already failed may still be coming out of the pipeline; they are passed
  // over.
  if (tally.dropped) return {};
  if (job.codec_failure) {
    tally.dropped = true;
    // The file being added right now can still be refused: its caller gets the error, no entry is
    // committed, and the archive goes on. Chunks of it written earlier remain in the stream with
    // no entry pointing at them.
    if (job.tally == s.current) return sys::fail(EntryError::codec(std::move(*job.codec_failure)));
    // The file was already reported added: its content can no longer be completed.
    s.poisoned = true;
    return sys::fail(EntryError::write(WriteError::codec(std::move(*job.codec_failure))));
  }
  // Unlike a codec failure, this one ends the archive even for the file being added.
  if (job.seal_failure) {
    s.poisoned = true;
    return sys::fail(EntryError::write(WriteError::crypto(std::move(*job.seal_failure))));
  }
  // Taken when the first chunk is written, not when it is queued: chunks of earlier files may
  // still have been ahead of it then, and the offset wasn't known.
  if (!tally.data_off) tally.data_off = s.sink.position();
  if (auto written = s.write(job.bytes); !written) return sys::fail(EntryError::write(std::move(written).error()));
  // A job that brings its own stored hash was hashed whole by the worker. Otherwise the hash is
  // built up here chunk by chunk, which works because chunks arrive in file order on this one
  // thread.
  if (!job.stored_hash) tally.stored_hash.update(job.bytes);
  tally.chunks.push_back({job.bytes.size(), job.raw});
  // Only the last chunk fills `stored`, the value `settle` takes as the sign that the content is
  // complete.
  if (job.last) {
    tally.plain = job.plain_hash;
    tally.stored = job.stored_hash ? *job.stored_hash : tally.stored_hash.finalize();
    settle(s, tally);
  }
  return {};
}

// Chunk buffers are reused, so that a file of a few bytes costs no chunk-sized allocation.
// A source's own buffer goes back to it.
void recycle(WriterState& s, ChunkJob& job) {
  // Bounds the pool of spare buffers: with 4 workers 4 + 2 * 4 * 2 = 20 are kept, with none 4 + 2
  // * 1 * 2 = 8. Further buffers are freed together with their job.
  const std::size_t keep = 4 + 2 * std::max<std::size_t>(s.pipeline->workers(), 1) * 2;
  for (ByteVec* buffer : {&job.bytes, &job.scratch}) {
    if (s.spare.size() < keep && buffer->capacity() != 0) s.spare.push_back(std::move(*buffer));
  }
  // Without a callback the source's buffer is simply freed with the job.
  if (s.give_back && job.whole.capacity() != 0) s.give_back(std::move(job.whole));
}

ByteVec spare_buffer(WriterState& s) {
  // An empty vector is a valid answer; it gets its memory when the caller fills it.
  if (s.spare.empty()) return {};
  // Not cleared: its size is overwritten by whoever fills it, and a scratch buffer that keeps
  // its size is not filled with zeros again when zstd sizes it.
  ByteVec buffer = std::move(s.spare.back());
  s.spare.pop_back();
  return buffer;
}

}  // namespace

void IndexBuilder::reserve(std::size_t entries) {
  // A record takes about a hundred bytes beside the entry's name.
  records_.reserve(sys::checked::saturating_mul<std::size_t>(entries, 160));
}

// Positions count from 0 in the order of adding and are what `pending` and `completed` take later.
// A complete entry with nothing unfinished ahead of it is encoded before this returns, so its
// position must not be looked up afterwards.
std::uint64_t IndexBuilder::add(index::Entry entry, bool complete) {
  const std::uint64_t position = count_++;
  waiting_.push_back(Waiting{std::move(entry), complete});
  encode_ready();
  return position;
}

index::Entry& IndexBuilder::pending(std::uint64_t position) {
  // `first_waiting_` is the number of entries already encoded and dropped, so with 5 of them
  // position 7 sits in slot 2. Valid only for a position that is still waiting.
  return waiting_[static_cast<std::size_t>(position - first_waiting_)].entry;
}

// Completing one entry can release several. If 5 was unfinished while 6 and 7 were ready behind
// it, finishing 5 encodes all three.
void IndexBuilder::completed(std::uint64_t position) {
  waiting_[static_cast<std::size_t>(position - first_waiting_)].complete = true;
  encode_ready();
}

void IndexBuilder::encode_ready() {
  // Works from the front only and stops at the first unfinished entry, which keeps the records in
  // the order the entries were added, whatever order their content is finished in.
  while (!waiting_.empty() && waiting_.front().complete) {
    // The first error is kept for `finish` to report, and nothing more is appended. The queue
    // still advances, so positions keep matching their slots.
    if (!error_) {
      if (auto appended = index::append_entry_record(waiting_.front().entry, records_); !appended) {
        error_ = std::move(appended).error();
      }
    }
    waiting_.pop_front();
    ++first_waiting_;
  }
}

// The head holds the number of entries, so it is encoded last and the records are copied in after
// it. `count_` includes entries still waiting, whose records aren't in `records_` yet, so the
// pipeline must be drained before this is called.
tlv::Result<ByteVec> IndexBuilder::finish(std::uint64_t next_entry_id) const {
  if (error_) return sys::fail(*error_);
  auto plain = index::encode_index_head(count_, next_entry_id);
  if (!plain) return plain;
  plain->insert(plain->end(), records_.begin(), records_.end());
  return plain;
}

// Takes prepared chunks and writes them until the pipeline has none to give. `All` waits for the
// chunks still being prepared, `Room` waits only as long as the pipeline is full, and in other
// cases the loop ends as soon as no chunk is ready. The error returned may belong to a file added
// by an earlier call.
sys::Result<void, EntryError> WriterState::write_prepared(Drain how) {
  for (;;) {
    if (poisoned) return sys::fail(EntryError::write(WriteError::poisoned()));
    const bool wait = how == Drain::All || (how == Drain::Room && pipeline->full());
    auto job = pipeline->take(wait);
    if (!job) return {};
    auto written = write_chunk(*this, *job);
    // Before the result is looked at, so the buffers return to the pool, and a source's own buffer
    // to its source, even when the write failed.
    recycle(*this, *job);
    if (!written) return written;
  }
}

// --- Creating ------------------------------------------------------------------------------------

namespace {

// With a password, the random file master key is wrapped into a key slot of the header; without
// one the header goes out with neither slot nor commitment. An unknown KDF profile is refused
// before anything is written.
WriteResult<void> begin_normal(WriterState& s, const WriterOptions& options, Header header) {
  if (s.password) {
    const auto& name = options.kdf_profile ? *options.kdf_profile : s.registry.defaults().kdf.default_profile;
    const auto& profiles = s.registry.defaults().kdf.profiles;
    const auto found = profiles.find(name);
    if (found == profiles.end()) return sys::fail(settings_error(fmt::format("профіль KDF «{}» невідомий", name)));
    const core_crypto::KdfProfile profile{found->second.m_kib, found->second.t, found->second.p};
    // The slot is wrapped together with the archive id and the suite id, so both must be final by
    // now.
    core_crypto::SlotHeader slot_header{to_vec(s.archive_id), std::nullopt, s.suite.active().id};
    auto slot = s.suite.wrap_password(*s.fmk, *s.password, profile, slot_header, 0);
    if (!slot) return sys::fail(WriteError::crypto(std::move(slot).error()));
    header.key_slots.push_back({slot->slot_type, std::move(slot->params), std::move(slot->wrap_nonce),
                                std::move(slot->wrapped_fmk)});
    header.key_commit = to_vec(s.suite.key_commit(*s.fmk));
  }
  // Encoded first although it is written second: the prologue ahead of it carries its length.
  auto bytes = encode_header(header, header::Mode::Normal, s.spec);
  if (!bytes) return sys::fail(std::move(bytes).error());
  const auto& format = s.registry.format();
  const fixed::Prologue prologue{format.major, format.minor, s.required_features,
                                 static_cast<std::uint32_t>(bytes->size())};
  const auto head = prologue.encode();
  if (auto written = s.write(head); !written) return written;
  return s.write(*bytes);
}

// The stream starts with room for the tables, then comes the sealed header; there is no prologue.
// The profile name must be known both to the registry's format and to the suite, and each lookup
// can refuse it before any byte is written.
WriteResult<void> begin_hidden(WriterState& s, const WriterOptions& options, Header header) {
  const auto& name = options.hidden_profile ? *options.hidden_profile : s.registry.defaults().hidden.default_profile;
  if (s.registry.format().hidden_profile(name) == nullptr) {
    return sys::fail(settings_error(fmt::format("профіль «{}» невідомий", name)));
  }
  const core_crypto::HiddenProfile* profile = nullptr;
  for (const auto& candidate : s.suite.hidden_profiles()) {
    if (candidate.name == name) profile = &candidate;
  }
  if (profile == nullptr) return sys::fail(settings_error(fmt::format("профіль «{}» невідомий", name)));
  auto head_len = s.suite.hidden_tables_len(*profile);
  if (!head_len) return sys::fail(WriteError::crypto(std::move(head_len).error()));
  // A trial run whose result is dropped: if the tables can't be built for this profile, that shows
  // now and not after the whole content has been written.
  if (auto trial = s.suite.hidden_tables(name); !trial) return sys::fail(WriteError::crypto(std::move(trial).error()));
  // These zeros only hold the place. They fix the length of the stream's head, so what follows
  // gets its final offset at once: a head of 4,096 bytes would put the sealed header at offset
  // 4,096.
  const ByteVec zeros(static_cast<std::size_t>(*head_len), 0);
  if (auto written = s.write(zeros); !written) return written;

  const auto& format = s.registry.format();
  // In normal mode the prologue carries the version and the required features. There is none here,
  // so they go into the header itself.
  header.version = std::pair{format.major, format.minor};
  header.required_features = s.required_features;
  auto bytes = encode_header(header, header::Mode::Hidden, s.spec);
  if (!bytes) return sys::fail(std::move(bytes).error());
  auto sealed = s.suite.seal_hidden_header(s.subkeys->mk, *bytes);
  if (!sealed) return sys::fail(WriteError::crypto(std::move(sealed).error()));
  // Checked again after sealing, because it is the sealed length, not the plain one, that is
  // stored in 32 bits.
  if (sealed->sealed.size() >= kU32Limit) return sys::fail(settings_error("Header завеликий"));
  HiddenState hidden;
  hidden.profile = name;
  // Read before the write below, so it is where the sealed header starts, not where it ends.
  hidden.header_off = s.sink.position();
  std::copy(sealed->nonce.begin(), sealed->nonce.end(), hidden.header_nonce.begin());
  hidden.header_len = static_cast<std::uint32_t>(sealed->sealed.size());
  if (auto written = s.write(sealed->sealed); !written) return written;
  // Set only once the header is written; from here on `hidden()` reports true.
  s.hidden = std::move(hidden);
  return {};
}

// Each worker keeps this many chunks in flight, so that it finds the next one queued while the
// calling thread writes; it bounds the memory the pipeline holds.
constexpr std::size_t kChunksPerWorker = 2;
// Small files in flight per chunk of the pipeline's capacity (their bytes bounded by as many
// whole chunks): a small file's job takes a few kibibytes, and workers that find a long run of
// them queued wait for the calling thread seldom, which on a busy machine may be slow to come.
constexpr std::size_t kSmallJobsPerChunk = 64;

// Without an explicit thread count, the registry picks one from the memory a worker needs: its
// chunks in flight, each with a chunk of data and the encoder's memory at the mode's level. A
// count given by the caller is taken as it is, and both 0 and 1 mean no workers.
std::unique_ptr<ChunkPipeline> make_pipeline(WriterState& s, std::optional<std::uint32_t> threads) {
  const std::uint64_t per_chunk = saturating_add(s.chunk_size, s.codecs->encode_memory(s.mode.zstd_level));
  const std::uint64_t need = sys::checked::saturating_mul<std::uint64_t>(per_chunk, kChunksPerWorker);
  const std::uint64_t count = threads ? *threads : s.registry.worker_threads(need);
  // One thread: no workers, every chunk is prepared on the calling thread as it is queued.
  const auto workers = static_cast<std::size_t>(count <= 1 ? 0 : count);
  // A view, not a copy. The pipeline is built before `create` fills in the archive id, and jobs
  // see the final id because they read the state's own array. It and the captured references stay
  // valid when the `ArchiveWriter` is moved, since the state lives on the heap.
  const std::span<const std::uint8_t> id(s.archive_id);
  // Four workers give 2 * 4 = 8 chunks in flight, 8 * 64 = 512 small jobs, and 8 chunks' worth of
  // bytes as the bound on those small jobs. Without workers the figures are 2, 128 and 2.
  const std::size_t capacity = kChunksPerWorker * std::max<std::size_t>(workers, 1);
  return std::make_unique<ChunkPipeline>(
      workers, capacity,
      [&suite = s.suite, id, &keys = s.key_scratch](ChunkJob& job) { prepare_chunk(suite, id, job, keys); },
      capacity * kSmallJobsPerChunk, sys::checked::saturating_mul<std::uint64_t>(capacity, s.chunk_size));
}

}  // namespace

// The order matters throughout. Settings are checked before keys are made, the sink is configured
// once the archive id is known, and the first byte is written only by `begin_normal` or
// `begin_hidden` near the end. A refusal before that point leaves the stream empty.
sys::Result<ArchiveWriter, WriteError> ArchiveWriter::create(volume::VolumeSink sink, WriterOptions options,
                                                             const registry::Registry& registry, const Clock& clock) {
  auto spec = Spec::create(registry);
  if (!spec) return sys::fail(WriteError::registry(spec.error().text()));
  auto suite = make_suite(registry, options.suite);
  if (!suite) return sys::fail(std::move(suite).error());

  const auto& defaults = registry.defaults();
  const auto& mode_id = options.mode ? *options.mode : defaults.mode.default_;
  const auto mode = defaults.modes.find(mode_id);
  if (mode == defaults.modes.end() || !mode->second.enabled) {
    return sys::fail(settings_error(fmt::format("режим «{}» недоступний", mode_id)));
  }
  const auto codec_settings = core_codec::CodecSettings::from_defaults(defaults);
  // The caller's chunk size replaces the mode's. `ChunkGeometry` then decides whether it is
  // allowed, and the codecs are built for the same size.
  const std::uint8_t log2 = options.chunk_size_log2 ? *options.chunk_size_log2 : mode->second.chunk_size_log2;
  auto geometry = core_codec::ChunkGeometry::create(log2, codec_settings);
  if (!geometry) return sys::fail(WriteError::codec(std::move(geometry).error()));
  auto codecs = core_codec::CodecSet::create(registry.format(), codec_settings, log2);
  if (!codecs) return sys::fail(WriteError::codec(std::move(codecs).error()));

  // Naming a hidden profile is enough to ask for hidden mode, even if the flag is not set.
  const bool hidden = options.hidden || options.hidden_profile.has_value();
  if (auto checked = check_options(options, hidden); !checked) return sys::fail(std::move(checked).error());

  auto state = std::make_unique<WriterState>(registry, std::move(sink), std::move(*spec), std::move(*suite));
  WriterState& s = *state;
  s.codecs = std::make_shared<const core_codec::CodecSet>(std::move(*codecs));
  s.chunk_size = geometry->chunk_size();
  s.chunk_size_log2 = log2;
  s.mode = mode->second;
  s.index_copy = options.index_copy;
  // Needs the codecs, the chunk size and the mode, from which it estimates memory, so it comes
  // after them.
  s.pipeline = make_pipeline(s, options.threads);

  if (options.archive_id) {
    s.archive_id = *options.archive_id;
  } else {
    auto id = s.suite.new_archive_id();
    if (!id) return sys::fail(WriteError::crypto(std::move(id).error()));
    // The state holds the id in an array of fixed size; a longer id would be copied past its end.
    if (id->size() != s.archive_id.size()) return sys::fail(WriteError::registry("довжина id архіву"));
    std::copy(id->begin(), id->end(), s.archive_id.begin());
  }
  if (options.password) {
    s.password = std::move(options.password);
    // The master key is random and not derived from the password, which only wraps it later. The
    // subkeys come from the master key, so sealing the header and the chunks doesn't depend on the
    // password directly.
    auto fmk = core_crypto::Fmk::generate();
    if (!fmk) return sys::fail(WriteError::crypto(std::move(fmk).error()));
    auto subkeys = s.suite.subkeys(*fmk);
    if (!subkeys) return sys::fail(WriteError::crypto(std::move(subkeys).error()));
    s.fmk = std::move(*fmk);
    s.subkeys = std::move(*subkeys);
  }

  auto bits = feature_bits(registry.format());
  if (!bits) return sys::fail(std::move(bits).error());
  if (options.parity && hidden) return sys::fail(settings_error("томи парності — лише звичайний режим"));
  // Two separate sets: encryption and volume splitting count as required features, while recovery,
  // the index copy and parity volumes are optional. The optional ones go into the header in both
  // modes.
  if (s.encrypted()) s.required_features |= bits->encryption;
  if (s.sink.volume_size()) s.required_features |= bits->multi_volume;
  std::uint64_t optional_features = 0;
  if (s.sink.has_recovery()) optional_features |= bits->recovery;
  if (options.index_copy) optional_features |= bits->index_copy;
  if (options.parity) optional_features |= bits->redundant_volumes;

  // Has to come before the first write, because it fixes the slice length and the id the tails
  // carry. Hidden archives ask for bare slices, without tails.
  if (auto configured = s.sink.configure(!hidden, s.archive_id, s.spec); !configured) {
    return sys::fail(std::move(configured).error());
  }

  Header header;
  header.archive_id = s.archive_id;
  header.optional_features = optional_features;
  // 0 stands for an archive without encryption, even though a suite was built in any case.
  header.crypto_suite = s.encrypted() ? s.suite.active().id : 0;
  header.created = options.created ? *options.created : clock();
  header.chunk_size_log2 = log2;
  const auto& creator = options.creator ? *options.creator : s.spec.creator;
  header.creator = ByteVec(creator.begin(), creator.end());
  if (options.sealed) {
    auto sealed = s.suite.seal_group(s.subkeys->mk, s.archive_id, *options.sealed);
    if (!sealed) return sys::fail(WriteError::crypto(std::move(sealed).error()));
    header.sealed = std::move(*sealed);
  }

  auto begun = hidden ? begin_hidden(s, options, std::move(header)) : begin_normal(s, options, std::move(header));
  if (!begun) return sys::fail(std::move(begun).error());
  // Everything before this offset is prologue, tables or header; the chunks of the first file
  // start here.
  s.data_start = s.sink.position();
  return ArchiveWriter(std::move(state));
}

ArchiveWriter::ArchiveWriter(std::unique_ptr<WriterState> state) : state_(std::move(state)) {}
ArchiveWriter::ArchiveWriter(ArchiveWriter&&) noexcept = default;
ArchiveWriter& ArchiveWriter::operator=(ArchiveWriter&&) noexcept = default;
ArchiveWriter::~ArchiveWriter() = default;

const ArchiveId& ArchiveWriter::archive_id() const { return state_->archive_id; }
// Counts what has reached the sink. Chunks still in the pipeline are not in it, so it may grow
// during a call that adds no content.
std::uint64_t ArchiveWriter::position() const { return state_->sink.position(); }
std::uint64_t ArchiveWriter::data_start() const { return state_->data_start; }
bool ArchiveWriter::poisoned() const { return state_->poisoned; }
bool ArchiveWriter::hidden() const { return state_->hidden.has_value(); }
std::uint64_t ArchiveWriter::chunk_size() const { return state_->chunk_size; }

// The callback runs on the thread that calls the writer, from inside its calls, once a buffer's
// chunk has been dealt with. That may be several calls after the one that took the buffer.
void ArchiveWriter::give_back_buffers(std::function<void(PlainBytes)> give_back) {
  state_->give_back = std::move(give_back);
}

void ArchiveWriter::reserve(std::size_t entries) {
  auto& s = *state_;
  // Capped at the number of entries an archive may have, so an exaggerated estimate doesn't
  // reserve memory that could never be used.
  const auto count = std::min<std::size_t>(entries, static_cast<std::size_t>(s.spec.limits.entries_max));
  s.index.reserve(count);
  s.parents.reserve(count);
}

// --- Entries -------------------------------------------------------------------------------------

namespace {

// The checks every entry passes and its record before the kind's own work.
EntryResult<std::pair<index::Entry, std::uint32_t>> begin_entry(WriterState& s, EntryId parent,
                                                                 const EntryMeta& meta, EntryKind kind) {
  // All checks come before the entry id is taken, so a refused entry uses up no id and leaves the
  // index and the parent table as they were.
  if (s.poisoned) return sys::fail(EntryError::write(WriteError::poisoned()));
  const auto& limits = s.spec.limits;
  if (s.index.count() >= limits.entries_max) {
    const std::uint64_t count = saturating_add<std::uint64_t>(s.index.count(), 1);
    return sys::fail(EntryError::limit(count, limits.entries_max, "entries_max"));
  }
  // Entries at the top level have depth 1, and a child is one deeper than its parent: a file in a
  // top-level directory has 2.
  std::uint32_t depth = 1;
  if (parent != index::kTopLevel) {
    const ParentInfo* found = s.parents.find(parent);
    // An alternate stream belongs to a file, while every other kind must sit in a directory. The
    // parent must have been added already, or it is not found.
    const EntryKind wanted = kind == EntryKind::AltStream ? EntryKind::File : EntryKind::Dir;
    if (found == nullptr || found->kind != wanted) return sys::fail(EntryError::bad_parent(parent));
    depth = found->depth == std::numeric_limits<std::uint32_t>::max() ? found->depth : found->depth + 1;
  }
  if (depth > limits.depth_max) return sys::fail(EntryError::limit(depth, limits.depth_max, "depth_max"));
  // Normalised before it is checked, because the stored NFC form may have a different length in
  // bytes from the name that was given.
  std::string nfc = core_fs::unicode::to_nfc(meta.name);
  if (auto bad = index::check_name(nfc, limits.name_max_bytes)) return sys::fail(EntryError::bad_name(*bad));
  // A form given by the caller wins over the one worked out here, for a caller whose `name` is no
  // longer the original spelling.
  const std::uint8_t form = meta.name_form ? *meta.name_form : name_form_of(meta.name, nfc);
  const std::uint64_t attrs = xattrs_size(meta.xattrs);
  if (attrs > limits.xattr_max) return sys::fail(EntryError::limit(attrs, limits.xattr_max, "xattr_max"));

  index::Entry entry;
  entry.entry_id = s.next_entry_id;
  if (s.next_entry_id != std::numeric_limits<EntryId>::max()) ++s.next_entry_id;
  entry.parent_id = parent;
  entry.kind = kind;
  entry.name = std::move(nfc);
  entry.raw_name = meta.raw_name;
  entry.name_form = form;
  entry.mtime = meta.mtime;
  entry.btime = meta.btime;
  entry.atime = meta.atime;
  entry.unix_mode = meta.unix_mode;
  entry.win_attrs = meta.win_attrs;
  entry.xattrs = meta.xattrs;
  entry.acl = meta.acl;
  entry.origin_zone = meta.origin_zone;
  return std::pair{std::move(entry), depth};
}

// `complete` false: the entry's content is still being written (see `settle`).
EntryId commit_entry(WriterState& s, index::Entry entry, std::uint32_t depth, bool complete = true) {
  // Copied out first, since the entry is moved into the index below.
  const EntryId id = entry.entry_id;
  // Recorded even while the content is still in the pipeline, so alternate streams and hard links
  // can refer to a file straight after it was added.
  s.parents.add(id, entry.kind, depth);
  s.index.add(std::move(entry), complete);
  return id;
}

EntryResult<core_codec::ChunkEncoder> encoder_for(const WriterState& s, const index::Entry& entry,
                                                  std::span<const std::uint8_t> head,
                                                  std::optional<std::uint16_t> forced) {
  core_codec::CodecChoice choice;
  // A forced codec skips the choice by content and name. The lookup serves only to refuse an
  // unknown id; the level still comes from the mode.
  if (forced) {
    auto codec = s.codecs->get(*forced);
    if (!codec) return sys::fail(EntryError::codec(std::move(codec).error()));
    choice.codec = *forced;
    choice.level = s.mode.zstd_level;
  } else {
    choice = s.codecs->choose(head, entry.name, s.mode);
  }
  choice.chunk_size_log2 = s.chunk_size_log2;
  auto encoder = core_codec::ChunkEncoder::create(*s.codecs, choice);
  if (!encoder) return sys::fail(EntryError::codec(std::move(encoder).error()));
  return std::move(*encoder);
}

// A fresh entry nonce, from random bytes drawn for many entries at once: one call to the
// system's random source serves a run of entries instead of one each.
EntryResult<index::Nonce> next_entry_nonce(WriterState& s) {
  constexpr std::size_t kLength = std::tuple_size_v<index::Nonce>;
  // The entry's field has a fixed size, so a suite that wants another nonce length can't be
  // served.
  if (s.suite.entry_nonce_len() != kLength) {
    return sys::fail(EntryError::write(WriteError::registry("довжина nonce запису не 16 Б")));
  }
  // True when the pool is used up and also on the first call, when both sides are 0. A refill then
  // covers `kNoncesPerDraw` entries, handed out from offsets 0, `kLength`, 2 * `kLength` and so
  // on.
  if (s.nonce_pool_at == s.nonce_pool.size()) {
    s.nonce_pool.resize(kLength * kNoncesPerDraw);
    if (auto drawn = core_crypto::sodium::random_fill(s.nonce_pool); !drawn) {
      // After a failed draw the pool is emptied, not left at its new size with bytes that aren't
      // random; the next call finds it used up and draws again.
      s.nonce_pool.clear();
      s.nonce_pool_at = 0;
      return sys::fail(EntryError::write(WriteError::crypto(std::move(drawn).error())));
    }
    s.nonce_pool_at = 0;
  }
  index::Nonce nonce{};
  const auto from = s.nonce_pool.begin() + static_cast<std::ptrdiff_t>(s.nonce_pool_at);
  std::copy(from, from + static_cast<std::ptrdiff_t>(kLength), nonce.begin());
  // Given out once: the pool keeps no copy of a nonce in use.
  std::fill(from, from + static_cast<std::ptrdiff_t>(kLength), std::uint8_t{0});
  s.nonce_pool_at += kLength;
  return nonce;
}

// Hands one chunk to the pipeline, after writing what is prepared to make room for it.
EntryResult<void> queue_chunk(WriterState& s, ChunkJob job) {
  // Waits only if the pipeline is full. After the submit, whatever is ready is written without
  // waiting, which keeps finished chunks from piling up. An error from either step may come from a
  // chunk of an earlier file.
  if (auto room = s.write_prepared(WriterState::Drain::Room); !room) return room;
  s.pipeline->submit(std::move(job));
  return s.write_prepared(WriterState::Drain::Ready);
}

ChunkJob chunk_job(WriterState& s, const std::shared_ptr<const FileWork>& work,
                   const std::shared_ptr<FileTally>& tally, std::uint64_t index, std::span<const std::uint8_t> bytes) {
  ChunkJob job;
  job.work = work;
  job.tally = tally;
  job.index = index;
  job.bytes = spare_buffer(s);
  // Copied, because `write_content` reads the next chunk into the same read buffer while this one
  // may still be with a worker.
  job.bytes.assign(bytes.begin(), bytes.end());
  job.scratch = spare_buffer(s);
  return job;
}

// A whole file read ahead: its bytes stay in their buffer, and only the stored bytes are new.
ChunkJob whole_job(WriterState& s, const std::shared_ptr<const FileWork>& work,
                   const std::shared_ptr<FileTally>& tally, PlainBytes whole) {
  ChunkJob job;
  job.work = work;
  job.tally = tally;
  job.bytes = spare_buffer(s);
  job.whole = std::move(whole);
  return job;
}

// Streams a file's content into the archive: each chunk is queued once the next one was read,
// so the last chunk is known when it is sealed. The chunks are written in order as they come
// back prepared, during this and later calls; the result is the file's tally.
EntryResult<std::shared_ptr<FileTally>> write_content(WriterState& s, index::Entry& entry, ByteSource& content,
                                                      std::optional<std::uint16_t> forced) {
  // A small file read ahead whole is queued in its own buffer: its bytes are never copied.
  auto whole = content.take_whole(static_cast<std::size_t>(s.chunk_size));
  std::span<const std::uint8_t> head;
  if (whole) {
    head = *whole;
  } else {
    // The buffer stays with the state and is sized once, then reused by later files. Its size must
    // equal the chunk size, since a fill that stops short of it is read as the end of the content.
    if (s.read_buffer.size() != s.chunk_size) s.read_buffer.resize(static_cast<std::size_t>(s.chunk_size));
    auto first = fill_chunk(content, s.read_buffer);
    if (!first) return sys::fail(EntryError::read_source(std::move(first).error()));
    head = std::span<const std::uint8_t>(s.read_buffer).first(*first);
  }
  // An empty file has no chunks, codec or nonce, and both hashes are the hash of nothing. The null
  // tally returned here tells `commit_file` that the entry is already complete.
  if (head.empty()) {
    if (whole && s.give_back) s.give_back(std::move(*whole));
    entry.size = 0;
    entry.plain_hash = core_crypto::hash::hash({});
    entry.stored_hash = entry.plain_hash;
    return std::shared_ptr<FileTally>();
  }
  auto encoder = encoder_for(s, entry, head, forced);
  if (!encoder) return sys::fail(std::move(encoder).error());
  std::optional<index::Nonce> nonce;
  if (s.encrypted()) {
    auto drawn = next_entry_nonce(s);
    if (!drawn) return sys::fail(std::move(drawn).error());
    nonce = *drawn;
    entry.entry_nonce = nonce;
  }
  entry.codec = encoder->codec();
  // A first fill short of a whole chunk has met the source's end: the file is one chunk, hashed
  // whole by the worker that prepares it.
  const bool one_chunk = whole || head.size() < s.read_buffer.size();
  auto turns = one_chunk ? nullptr : std::make_unique<PlainHashTurns>();
  const core_crypto::Guarded* data_key = s.encrypted() ? &s.subkeys->dk : nullptr;
  // Shared by all jobs of the file, because some of them may still be in the pipeline after this
  // function has returned.
  const auto work = std::make_shared<const FileWork>(
      FileWork{std::move(*encoder), data_key, nonce, entry.entry_id, std::move(turns)});
  auto tally = std::make_shared<FileTally>();
  // Marks the file as the one being added, which is how `write_chunk` decides whether a codec
  // failure refuses one file or ends the archive.
  s.current = tally;

  // A fill that stops short of a whole chunk has already met the source's end: no read is spent
  // to learn that again (a small file then costs one read that gives bytes and one that gives 0).
  std::uint64_t size = 0;
  std::size_t filled = head.size();
  ChunkJob job = whole ? whole_job(s, work, tally, std::move(*whole)) : chunk_job(s, work, tally, 0, head);
  for (;;) {
    size = saturating_add<std::uint64_t>(size, job.plain().size());
    std::size_t next = 0;
    // Reads one chunk ahead. For a file of 2.5 chunks the fills give 1, 1 and 0.5: the third is
    // short, so its job is last without another read. For exactly 2 chunks the third fill gives 0,
    // which makes the second job the last.
    if (!one_chunk && filled == s.read_buffer.size()) {
      auto got = fill_chunk(content, s.read_buffer);
      // The file is given up before it has an entry. Chunks of it already queued are still
      // written, but with no entry position in the tally `settle` leaves them alone.
      if (!got) return sys::fail(EntryError::read_source(std::move(got).error()));
      next = *got;
    }
    job.last = next == 0;
    // Both are saved before the job is moved into the pipeline, after which its fields can't be
    // read.
    const std::uint64_t index = job.index;
    const bool last = job.last;
    if (auto queued = queue_chunk(s, std::move(job)); !queued) return sys::fail(std::move(queued).error());
    if (last) break;
    filled = next;
    job = chunk_job(s, work, tally, index + 1, std::span<const std::uint8_t>(s.read_buffer).first(filled));
  }
  entry.size = size;
  return tally;
}

// Adds a file or stream whose content `write_content` queued.
EntryResult<EntryId> commit_file(WriterState& s, index::Entry entry, std::uint32_t depth,
                                 const std::shared_ptr<FileTally>& tally) {
  // The count before adding is the position the entry is about to get.
  const std::uint64_t position = s.index.count();
  const EntryId id = commit_entry(s, std::move(entry), depth, tally == nullptr);
  if (tally) {
    // Tells later chunks where their entry is. If the last chunk was written while the content was
    // being queued, as can happen with a small file, `settle` completes the entry at once;
    // otherwise `write_chunk` does so when that chunk comes.
    tally->entry_index = position;
    settle(s, *tally);
  }
  return id;
}

EntryResult<EntryId> add_content(WriterState& s, EntryId parent, const EntryMeta& meta, EntryKind kind,
                                 ByteSource& content, std::optional<std::uint16_t> forced) {
  auto begun = begin_entry(s, parent, meta, kind);
  if (!begun) return sys::fail(std::move(begun).error());
  auto tally = write_content(s, begun->first, content, forced);
  // Cleared on success and failure alike. From here on the file counts as reported, so a codec
  // failure in one of its remaining chunks poisons the archive.
  s.current.reset();
  if (!tally) return sys::fail(std::move(tally).error());
  return commit_file(s, std::move(begun->first), begun->second, *tally);
}

}  // namespace

// Success means the content was read and queued, not that it is written. A chunk that fails later
// is reported by whichever call happens to write it.
sys::Result<EntryId, EntryError> ArchiveWriter::add_file(EntryId parent, const EntryMeta& meta, ByteSource& content,
                                                         std::optional<std::uint16_t> codec) {
  return add_content(*state_, parent, meta, EntryKind::File, content, codec);
}

sys::Result<EntryId, EntryError> ArchiveWriter::add_alt_stream(EntryId parent, const EntryMeta& meta,
                                                               ByteSource& content) {
  return add_content(*state_, parent, meta, EntryKind::AltStream, content, std::nullopt);
}

sys::Result<EntryId, EntryError> ArchiveWriter::add_dir(EntryId parent, const EntryMeta& meta) {
  auto begun = begin_entry(*state_, parent, meta, EntryKind::Dir);
  if (!begun) return sys::fail(std::move(begun).error());
  // Complete at once, as a directory has no content, though its record may still wait behind an
  // unfinished file added earlier.
  return commit_entry(*state_, std::move(begun->first), begun->second);
}

sys::Result<EntryId, EntryError> ArchiveWriter::add_symlink(EntryId parent, const EntryMeta& meta,
                                                            std::span<const std::uint8_t> target) {
  // Checked before `begin_entry`, so a refused target takes no entry id.
  if (std::find(target.begin(), target.end(), std::uint8_t{0}) != target.end()) {
    return sys::fail(EntryError::bad_name("ціль посилання містить NUL"));
  }
  auto begun = begin_entry(*state_, parent, meta, EntryKind::Symlink);
  if (!begun) return sys::fail(std::move(begun).error());
  begun->first.link = index::SymlinkTarget{std::string(target.begin(), target.end())};
  return commit_entry(*state_, std::move(begun->first), begun->second);
}

sys::Result<EntryId, EntryError> ArchiveWriter::add_hardlink(EntryId parent, const EntryMeta& meta, EntryId target) {
  const ParentInfo* found = state_->parents.find(target);
  // The target must be a file added earlier. A directory, a symlink or another hard link is
  // refused, so links never form chains, and the error carries the target's id, not the parent's.
  if (found == nullptr || found->kind != EntryKind::File) {
    return sys::fail(EntryError::bad_parent(target));
  }
  auto begun = begin_entry(*state_, parent, meta, EntryKind::Hardlink);
  if (!begun) return sys::fail(std::move(begun).error());
  begun->first.link = index::HardlinkTarget{target};
  return commit_entry(*state_, std::move(begun->first), begun->second);
}

}  // namespace core_format::writer
