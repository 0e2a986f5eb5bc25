// Creating a foreign archive through the helper: the input pump on the caller's thread, the
// output reader on a scoped thread, the 7-Zip head patch at the end. A tar.zst is compressed on
// this side of the pipe: the helper keeps to its one thread, and here zstd may use its workers.

#include <algorithm>
#include <limits>

#include <fcntl.h>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getCParams, ZSTD_estimateCStreamSize: a worker's memory
#include <zstd.h>
#include <zstd_errors.h>

#include <fmt/format.h>

#include "foreign/client.hpp"
#include "sys/pipe_signal.hpp"
#include "sys/checked.hpp"

namespace foreign {

namespace {

// Source read failures found by the pump itself.
enum class SourceErrc { EndedEarly = 1, Grew };

class SourceCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "foreign-source"; }
  [[nodiscard]] std::string message(int code) const override {
    switch (static_cast<SourceErrc>(code)) {
      case SourceErrc::EndedEarly: return "файл закінчився раніше за свій розмір";
      case SourceErrc::Grew: return "файл збільшився під час читання";
    }
    return "помилка джерела";
  }
};

std::error_code source_error(SourceErrc code) {
  static const SourceCategory category;
  return {static_cast<int>(code), category};
}

using sys::checked::saturating_add;

enum class PumpStatus : std::uint8_t { Completed, InputFailed, Cancelled };

struct PumpEnd {
  PumpStatus status = PumpStatus::Completed;
  std::vector<EntryFailure> failures;
};

struct Pumped {
  std::vector<EntryFailure> failures;  // names empty
  proto::Done done;
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
};

// Feeds the items to the helper's standard input.
class Pump {
 public:
  Pump(const CreateSpec& spec, std::span<const CreateItem> items, const SourceOpener& opener, HelperRun& run,
       sys::ByteWriter& input, std::size_t frame)
      : spec_(spec), items_(items), opener_(opener), run_(run), input_(input), buffer_(frame, 0) {}

  PumpEnd run() {
    PumpEnd end;
    end.status = items();
    if (end.status == PumpStatus::Completed) {
      if (!send(proto::Input{proto::Input::End{}}) || !input_.flush()) end.status = PumpStatus::InputFailed;
    }
    end.failures = std::move(failures_);
    return end;
  }

 private:
  bool cancelled() const { return spec_.cancelled && spec_.cancelled(); }

  bool send(const proto::Input& input) { return input.write(input_).has_value(); }

  bool send_data(std::span<const std::uint8_t> bytes) {
    if (!send(proto::Input{proto::Input::Data{proto::Payload::borrowed(bytes)}})) return false;
    run_.touch();
    return true;
  }

  void fail(std::size_t index, EntryProblem problem) {
    std::string detail = problem.display();
    failures_.push_back(EntryFailure{
        .index = index, .name = items_[index].name, .problem = std::move(problem), .detail = std::move(detail)});
  }

  PumpStatus items() {
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (cancelled()) return PumpStatus::Cancelled;
      const CreateItem& item = items_[i];
      if (item.kind == proto::EntryKind::Hardlink || item.kind == proto::EntryKind::Other) {
        fail(i, EntryProblem(EntryProblem::Kind::FeatureUnsupported));
        continue;
      }
      std::optional<OpenedSource> source;
      if (item.kind == proto::EntryKind::File) {
        auto opened = opener_(i);
        if (!opened) {
          fail(i, EntryProblem::source(opened.error()));
          continue;
        }
        source = std::move(*opened);
      }
      if (!send(proto::Input{header(i, item, source ? std::optional(source->size) : std::nullopt)}))
        return PumpStatus::InputFailed;
      std::uint64_t sent = 0;
      if (source) {
        const auto status = content(i, *source, sent);
        if (status) return *status;
      }
      if (!send(proto::Input{proto::EntryEnd{i, sent}})) return PumpStatus::InputFailed;
    }
    return PumpStatus::Completed;
  }

  static proto::EntryHeader header(std::size_t index, const CreateItem& item, std::optional<std::uint64_t> size) {
    proto::EntryHeader header;
    header.index = index;
    header.path.assign(item.name.begin(), item.name.end());
    header.kind = item.kind;
    header.path_utf8 = true;
    header.size = size;
    if (item.time) {
      constexpr std::int64_t kBillion = 1'000'000'000;
      std::int64_t seconds = *item.time / kBillion;
      std::int64_t nanos = *item.time % kBillion;
      if (nanos < 0) {
        seconds -= 1;
        nanos += kBillion;
      }
      header.mtime = seconds;
      header.mtime_nsec = static_cast<std::uint32_t>(nanos);
    }
    header.mode = item.mode;
    header.encrypted = false;
    if (item.link) header.link = std::vector<std::uint8_t>(item.link->begin(), item.link->end());
    return header;
  }

  // One read of the source, retried when a signal interrupts it.
  sys::IoResult<std::size_t> read(sys::ByteReader& reader, std::span<std::uint8_t> into) {
    for (;;) {
      auto n = reader.read(into);
      if (n || n.error() != std::errc::interrupted) return n;
    }
  }

  // Copies one file's content; a source that breaks off is padded with zeros to its announced
  // size and one that grew is cut there, each a failure of the entry. A status ends the pump.
  std::optional<PumpStatus> content(std::size_t index, OpenedSource& source, std::uint64_t& sent) {
    std::optional<std::error_code> broke;
    while (sent < source.size) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), source.size - sent));
      auto n = read(*source.reader, std::span(buffer_.data(), want));
      if (n && *n > 0) {
        if (!send_data(std::span(buffer_.data(), *n))) return PumpStatus::InputFailed;
        sent += *n;
        continue;
      }
      broke = n ? source_error(SourceErrc::EndedEarly) : n.error();
      if (!n && cancelled()) return PumpStatus::Cancelled;
      break;
    }
    if (broke) {
      std::fill(buffer_.begin(), buffer_.end(), std::uint8_t{0});
      while (sent < source.size) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), source.size - sent));
        if (!send_data(std::span(buffer_.data(), n))) return PumpStatus::InputFailed;
        sent += n;
      }
      fail(index, EntryProblem::source(*broke));
      return std::nullopt;
    }
    // The archive keeps the announced size; more data than that means the file changed while
    // it was read, which the caller must hear about as for a file that shrank.
    std::uint8_t probe = 0;
    auto more = read(*source.reader, std::span(&probe, 1));
    if (more && *more > 0) fail(index, EntryProblem::source(source_error(SourceErrc::Grew)));
    return std::nullopt;
  }

  const CreateSpec& spec_;
  std::span<const CreateItem> items_;
  const SourceOpener& opener_;
  HelperRun& run_;
  sys::ByteWriter& input_;
  std::vector<std::uint8_t> buffer_;
  std::vector<EntryFailure> failures_;
};

// The frames of small files go to the helper in batches of this size: one write each, where 8 KiB
// batches cost a write and a wake-up of the helper per two or three small files.
constexpr std::size_t kInputBatchBytes = 128 << 10;
constexpr int kInputPipeBytes = 1 << 20;

// The filter compressed here rather than in the helper.
constexpr std::string_view kClientFilter = "zstd";

std::error_code zstd_error(std::size_t code) {
  return std::make_error_code(ZSTD_getErrorCode(code) == ZSTD_error_memory_allocation ? std::errc::not_enough_memory
                                                                                       : std::errc::io_error);
}

struct CCtxFree {
  void operator()(ZSTD_CCtx* ctx) const { ZSTD_freeCCtx(ctx); }
};

// Compresses what the helper writes into one zstd frame in the target, with the content
// checksum every reader checks, so damage in the archive is found.
class ZstdOutput final : public CreateOutput {
 public:
  ZstdOutput(CreateOutput& target, ZSTD_CCtx* ctx) : target_(target), ctx_(ctx), out_(ZSTD_CStreamOutSize()) {}

  // `workers` above 1 are zstd's own threads; 1 compresses on the thread that writes.
  static sys::IoResult<std::unique_ptr<ZstdOutput>> open(CreateOutput& target, int level, std::uint64_t workers) {
    std::unique_ptr<ZSTD_CCtx, CCtxFree> ctx(ZSTD_createCCtx());
    if (!ctx) return tl::unexpected(std::make_error_code(std::errc::not_enough_memory));
    std::size_t rc = ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_compressionLevel, level);
    if (!ZSTD_isError(rc)) rc = ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_checksumFlag, 1);
    if (ZSTD_isError(rc)) return tl::unexpected(zstd_error(rc));
    // A library built without threads refuses workers and compresses on one thread alike.
    if (workers > 1) {
      const auto most = static_cast<std::uint64_t>(std::max(ZSTD_cParam_getBounds(ZSTD_c_nbWorkers).upperBound, 0));
      (void)ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_nbWorkers, static_cast<int>(std::min(workers, most)));
    }
    return std::make_unique<ZstdOutput>(target, ctx.release());
  }

  sys::IoResult<void> write(std::span<const std::uint8_t> bytes) override {
    return pump(bytes, ZSTD_e_continue);
  }
  sys::IoResult<void> flush() override {
    if (auto pumped = pump({}, ZSTD_e_flush); !pumped) return pumped;
    return target_.flush();
  }
  // A compressed stream has no place to patch.
  sys::IoResult<void> seek(std::uint64_t) override {
    return tl::unexpected(std::make_error_code(std::errc::operation_not_supported));
  }
  // Ends the frame; the target holds the whole archive after it.
  sys::IoResult<void> finish() { return pump({}, ZSTD_e_end); }
  [[nodiscard]] std::uint64_t written() const { return written_; }

 private:
  sys::IoResult<void> pump(std::span<const std::uint8_t> bytes, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
    for (;;) {
      ZSTD_outBuffer out{out_.data(), out_.size(), 0};
      const std::size_t left = ZSTD_compressStream2(ctx_.get(), &out, &in, mode);
      if (ZSTD_isError(left)) return tl::unexpected(zstd_error(left));
      if (out.pos > 0) {
        if (auto written = target_.write(std::span(out_.data(), out.pos)); !written) return written;
        written_ = saturating_add<std::uint64_t>(written_, out.pos);
      }
      // A continue returns once the input is taken; a flush or an end once nothing is left.
      if (mode == ZSTD_e_continue ? in.pos == in.size : left == 0) return {};
    }
  }

  CreateOutput& target_;
  std::unique_ptr<ZSTD_CCtx, CCtxFree> ctx_;
  std::vector<std::uint8_t> out_;
  std::uint64_t written_ = 0;
};

// Copies the helper's output into the target until the done frame.
ForeignResult<Pumped> read_output(HelperRun& run, CreateOutput& output) {
  Pumped pumped;
  for (;;) {
    auto msg = run.next();
    if (!msg) return tl::unexpected(msg.error());
    run.touch();
    if (auto* data = std::get_if<proto::Msg::Data>(&msg->value)) {
      const auto bytes = data->bytes.bytes();
      if (auto written = output.write(bytes); !written)
        return tl::unexpected(run.fail(ForeignError::io(ForeignError::Kind::TargetWrite, written.error())));
      pumped.bytes = saturating_add<std::uint64_t>(pumped.bytes, bytes.size());
      // The next frame is read into this one's buffer: a fresh one per frame cost page faults.
      run.recycle(data->bytes.take());
    } else if (std::holds_alternative<proto::EntryEnd>(msg->value)) {
      pumped.entries = saturating_add<std::uint64_t>(pumped.entries, 1);
    } else if (auto* error = std::get_if<proto::Msg::EntryError>(&msg->value)) {
      pumped.failures.push_back(EntryFailure{.index = error->error.index.value_or(0),
                                             .name = {},
                                             .problem = EntryProblem::from_code(error->error.code),
                                             .detail = error->error.detail});
    } else if (auto* done = std::get_if<proto::Done>(&msg->value)) {
      pumped.done = std::move(*done);
      return pumped;
    } else if (auto* fatal = std::get_if<proto::Msg::Fatal>(&msg->value)) {
      return tl::unexpected(run.fail(ForeignError::from_fatal(fatal->error)));
    } else {
      return tl::unexpected(run.fail(ForeignError::detailed(ForeignError::Kind::Protocol, "неочікуваний кадр")));
    }
  }
}

}  // namespace

std::uint64_t zstd_worker_bytes(std::optional<std::int64_t> level) {
  const auto clamped =
      static_cast<int>(std::clamp<std::int64_t>(level.value_or(ZSTD_CLEVEL_DEFAULT), ZSTD_minCLevel(), ZSTD_maxCLevel()));
  // A job is four windows of input; its output and the overlap with the job before take as much
  // again.
  const std::uint64_t window = std::uint64_t{1} << ZSTD_getCParams(clamped, 0, 0).windowLog;
  return ZSTD_estimateCStreamSize(clamped) + 8 * window;
}

ForeignResult<Created> ForeignClient::create(const CreateSpec& spec, std::span<const CreateItem> items,
                                             const SourceOpener& opener, CreateOutput& output) const {
  // The pump writes to a helper that may exit at any time.
  sys::PipeSignalHold hold;
  auto req = request(proto::Op::Create);
  req.level = spec.level;
  req.writer = spec.writer;
  req.filter = spec.filter;
  req.method = spec.method;
  req.encryption = spec.encryption;
  // zstd is compressed here: the helper writes the plain archive, and the level is the filter's.
  std::unique_ptr<ZstdOutput> zstd;
  if (spec.filter == kClientFilter) {
    const std::int64_t level = spec.level.value_or(ZSTD_CLEVEL_DEFAULT);
    if (level < ZSTD_minCLevel() || level > ZSTD_maxCLevel())
      return tl::unexpected(
          ForeignError::detailed(ForeignError::Kind::FeatureUnsupported, fmt::format("compression-level={}", level)));
    req.filter.reset();
    req.level.reset();
    auto opened = ZstdOutput::open(output, static_cast<int>(level), spec.workers);
    if (!opened) return tl::unexpected(ForeignError::io(ForeignError::Kind::TargetWrite, opened.error()));
    zstd = std::move(*opened);
  }
  CreateOutput& sink = zstd ? static_cast<CreateOutput&>(*zstd) : output;

  auto input_pipe = sys::make_pipe();
  if (!input_pipe) return tl::unexpected(ForeignError::io(ForeignError::Kind::Start, input_pipe.error()));
  // Room for several batches of small files, so the pump and the helper wake each other once
  // per batch rather than per 64 KiB; where the system's pipe limits refuse it, the default serves.
  (void)::fcntl(input_pipe->second.get(), F_SETPIPE_SZ, kInputPipeBytes);
  auto launched = launch(input_pipe->first.get(), req, spec.password, cpu_allowance(settings_, spec.total_bytes));
  input_pipe->first.reset();
  if (!launched) return tl::unexpected(launched.error());
  HelperRun& run = **launched;
  auto hello = run.hello();
  if (!hello) return tl::unexpected(hello.error());

  const auto frame = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(std::min(settings_.frame_max, settings_.chunk), 1, std::uint64_t{1} << 30));
  PumpEnd pumped;
  std::optional<ForeignResult<Pumped>> out;
  {
    std::jthread reader([&] {
      try {
        out = read_output(run, sink);
      } catch (...) {
        out.reset();
      }
    });
    {
      sys::BufferedWriter input(std::make_unique<sys::FdWriter>(std::move(input_pipe->second)), kInputBatchBytes);
      pumped = Pump(spec, items, opener, run, input, frame).run();
    }
    if (pumped.status == PumpStatus::Cancelled) run.kill();
  }
  if (!out) return tl::unexpected(run.fail(ForeignError::detailed(ForeignError::Kind::Protocol, "потік виходу впав")));

  switch (pumped.status) {
    case PumpStatus::Cancelled: return tl::unexpected(run.fail(ForeignError::cancelled()));
    case PumpStatus::InputFailed:
      if (!*out) return tl::unexpected(out->error());
      return tl::unexpected(run.fail(ForeignError::detailed(ForeignError::Kind::Protocol, "вхід закрито до кінця")));
    case PumpStatus::Completed:
      if (!*out) return tl::unexpected(out->error());
      break;
  }
  Pumped& result = **out;

  if (zstd) {
    if (result.done.head)
      return tl::unexpected(run.fail(ForeignError::detailed(ForeignError::Kind::Protocol, "неочікуваний кадр")));
    if (auto finished = zstd->finish(); !finished)
      return tl::unexpected(run.fail(ForeignError::io(ForeignError::Kind::TargetWrite, finished.error())));
    result.done.filters.emplace_back(kClientFilter);
    result.bytes = zstd->written();
  }
  if (result.done.head) {
    auto patched = output.seek(0);
    if (patched) patched = output.write(*result.done.head);
    if (patched) patched = output.seek(result.bytes);
    if (!patched) return tl::unexpected(run.fail(ForeignError::io(ForeignError::Kind::TargetWrite, patched.error())));
  }
  if (auto flushed = output.flush(); !flushed)
    return tl::unexpected(run.fail(ForeignError::io(ForeignError::Kind::TargetWrite, flushed.error())));

  std::vector<EntryFailure> failures = std::move(pumped.failures);
  for (auto& failure : result.failures) {
    if (failure.index < items.size()) failure.name = items[static_cast<std::size_t>(failure.index)].name;
    failures.push_back(std::move(failure));
  }
  std::stable_sort(failures.begin(), failures.end(),
                   [](const EntryFailure& a, const EntryFailure& b) { return a.index < b.index; });

  run.finish();
  return Created{.format = result.done.format,
                 .filters = result.done.filters,
                 .format_detail = result.done.format_detail,
                 .encrypted = result.done.encrypted,
                 .engine = hello->engine,
                 .failures = std::move(failures),
                 .stderr_tail = run.stderr_tail(),
                 .entries = result.entries,
                 .bytes = result.bytes};
}

}  // namespace foreign
