#include "core-ops/estimate.hpp"

#include "core-codec/codec.hpp"
#include "sys/unique_fd.hpp"
#include "sys/utf8.hpp"
#include "sys/checked.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <span>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core_ops::estimate {
namespace {

namespace fs = std::filesystem;

struct SourceFile {
  fs::path path;
  std::uint64_t size = 0;
};

struct Sample {
  std::vector<std::uint8_t> head;
  std::uint64_t size = 0;  // the file's size from its status
  std::string name;
};

using sys::checked::saturating_add;

std::vector<std::string> folder_entries(const fs::path& path) {
  std::vector<std::string> names;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Depth first, sources in order, the entries of a folder in byte order; links are not followed.
// Only the folders still to visit are held, never the files already handed out.
class RegularFiles {
 public:
  explicit RegularFiles(const std::vector<fs::path>& sources) : stack_(sources.rbegin(), sources.rend()) {}

  // The next regular file; none at the end or once `stop` answers true.
  std::optional<SourceFile> next(const Stop& stop) {
    while (!stack_.empty()) {
      if (stop && stop()) {
        stack_.clear();
        stopped_ = true;
        break;
      }
      const fs::path path = std::move(stack_.back());
      stack_.pop_back();
      struct stat status {};
      if (::fstatat(AT_FDCWD, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISREG(status.st_mode)) return SourceFile{path, static_cast<std::uint64_t>(status.st_size)};
      if (S_ISDIR(status.st_mode)) {
        const auto names = folder_entries(path);
        for (auto it = names.rbegin(); it != names.rend(); ++it) stack_.push_back(path / *it);
      }
    }
    return std::nullopt;
  }

  [[nodiscard]] bool stopped() const { return stopped_; }

 private:
  std::vector<fs::path> stack_;
  bool stopped_ = false;
};

// Up to `want` bytes from the start of a regular file. Opened without following a link and
// without blocking, so a pipe or device put in its place after the walk cannot stall us.
std::vector<std::uint8_t> read_head(const fs::path& path, std::uint64_t want) {
  std::vector<std::uint8_t> head;
  const sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return head;
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return head;
  head.resize(static_cast<std::size_t>(want));
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(fd.get(), head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  return head;
}

std::string final_name(const fs::path& path) {
  const std::string name = path.filename().string();
  return sys::utf8::decode_lossy(std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
}

struct Samples {
  std::vector<Sample> taken;
  std::uint64_t unsampled = 0;  // bytes of the files without a sample
};

// Samples the heads of the files in walk order until the budget is spent. With a known total
// the walk ends there and the bytes not walked count unsampled; without it the rest of the walk
// only adds sizes.
Samples take_samples(RegularFiles& files, const registry::defaults::Estimate& limits, const Stop& stop,
                     std::optional<std::uint64_t> total) {
  Samples samples;
  std::uint64_t budget = limits.sample.bytes;
  std::uint64_t walked = 0;
  while (!(total && budget == 0)) {
    const auto file = files.next(stop);
    if (!file) break;
    walked = saturating_add(walked, file->size);
    const std::uint64_t want = std::min({budget, limits.per_file.bytes, file->size});
    auto head = want > 0 ? read_head(file->path, want) : std::vector<std::uint8_t>{};
    if (head.empty()) {
      samples.unsampled = saturating_add(samples.unsampled, file->size);
      continue;
    }
    budget -= std::min<std::uint64_t>(budget, head.size());
    samples.taken.push_back(Sample{std::move(head), file->size, final_name(file->path)});
  }
  if (total && *total > walked) samples.unsampled = saturating_add(samples.unsampled, *total - walked);
  return samples;
}

// The mode's estimate, or none when its codecs cannot be set up.
std::optional<std::uint64_t> mode_estimate(const Samples& samples, const registry::defaults::ModeProfile& mode,
                                           const registry::Registry& registry) {
  const auto codecs = core_codec::CodecSet::create(
      registry.format(), core_codec::CodecSettings::from_defaults(registry.defaults()), mode.chunk_size_log2);
  if (!codecs) return std::nullopt;
  core_codec::Buffer out;  // one buffer for all samples of this mode
  double projected = 0;
  double compressed = 0;
  double sampled = 0;
  for (const auto& sample : samples.taken) {
    const double n = static_cast<double>(sample.head.size());
    double c = n;
    const auto choice = codecs->choose(sample.head, sample.name, mode);
    if (const auto codec = codecs->get(choice.codec); codec && (*codec)->compress(sample.head, choice.level, out))
      c = std::min(n, static_cast<double>(out.size()));
    projected += static_cast<double>(sample.size) * c / n;
    compressed += c;
    sampled += n;
  }
  const double unsampled = static_cast<double>(samples.unsampled);
  return round_bytes(sampled > 0 ? projected + unsampled * (compressed / sampled) : unsampled);
}

}  // namespace

std::uint64_t round_bytes(double value) {
  const double r = std::round(value);  // halves away from zero
  if (!(r > 0)) return 0;
  if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

std::vector<Estimate> estimate(const std::vector<fs::path>& sources, const registry::Registry& registry,
                               const Stop& stop, std::optional<std::uint64_t> total) {
  const auto& defaults = registry.defaults();
  RegularFiles files(sources);
  const Samples samples = take_samples(files, defaults.estimate, stop, total);
  if (files.stopped()) return {};
  std::vector<Estimate> estimates;
  for (const auto& id : defaults.mode.order) {
    const auto* mode = defaults.find_mode(id);
    if (mode == nullptr || !mode->enabled) continue;
    if (const auto bytes = mode_estimate(samples, *mode, registry)) estimates.push_back(Estimate{id, *bytes});
  }
  return estimates;
}

}  // namespace core_ops::estimate
