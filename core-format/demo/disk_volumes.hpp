/*
 * Keeps archive volumes as plain files through POSIX calls. The factory opens a descriptor and
 * moves it into a volume object, which holds it from then on. Each volume tracks its length in
 * memory, starting from zero for a created file or from the fstat size for a reopened one. Reads
 * and overwrites are checked against that length, and only a successful append moves it.
 */
#pragma once

// Volume files on disk for the demonstration program: one file per volume in one folder, created
// exclusively (an existing file is never overwritten) and written with positional writes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core-format/io.hpp"
#include "core-format/volume.hpp"
#include "sys/unique_fd.hpp"

namespace core_format::demo {

class DiskVolume final : public volume::VolumeFile {
 public:
  DiskVolume(sys::UniqueFd file, std::uint64_t len) : file_(std::move(file)), len_(len) {}

  IoResult<void> read_at(std::uint64_t position, std::span<std::uint8_t> out) const override {
    // Subtracting after position is known to be within len_ keeps the unsigned arithmetic from
    // wrapping, which position + out.size() could do. With len_ 100, position 90 and 20 bytes
    // wanted, 20 > 10 is refused.
    if (position > len_ || out.size() > len_ - position) return sys::fail(IoError::out_of_range());
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::pread(file_.get(), out.data() + done, out.size() - done,
                                static_cast<off_t>(position + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return sys::fail(IoError::os({errno, std::system_category()}));
      // End of file before the buffer is full means the file is shorter than len_; without this
      // return the loop would not end.
      if (n == 0) return sys::fail(IoError::out_of_range());
      done += static_cast<std::size_t>(n);
    }
    return {};
  }
  [[nodiscard]] std::uint64_t len() const override { return len_; }

  IoResult<void> append(volume::Bytes bytes) override {
    auto written = write_at_raw(len_, bytes);
    // After a failed write the length stays put, so the next append starts at the same offset and
    // overwrites whatever part had reached the file.
    if (written) len_ += bytes.size();
    return written;
  }
  IoResult<void> write_at(std::uint64_t offset, volume::Bytes bytes) override {
    // Overwriting may end exactly at len_ but not pass it; growing the file is left to append.
    if (offset > len_ || bytes.size() > len_ - offset) return sys::fail(IoError::out_of_range());
    return write_at_raw(offset, bytes);
  }
  IoResult<void> flush() override {
    while (::fsync(file_.get()) != 0) {
      if (errno != EINTR) return sys::fail(IoError::os({errno, std::system_category()}));
    }
    return {};
  }

 private:
  // Repeats pwrite until the whole span is out, since one call may write less. Range checks and
  // len_ are the callers' job.
  IoResult<void> write_at_raw(std::uint64_t offset, volume::Bytes bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pwrite(file_.get(), bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return sys::fail(IoError::os({errno, std::system_category()}));
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  sys::UniqueFd file_;
  std::uint64_t len_ = 0;
};

// Names volume `index` with `name_of`; remembers the paths it created, in order.
class DiskVolumes final : public volume::VolumeFactory {
 public:
  using Namer = std::function<std::filesystem::path(std::uint32_t)>;
  DiskVolumes(Namer name_of, std::shared_ptr<std::vector<std::filesystem::path>> created)
      : name_of_(std::move(name_of)), created_(std::move(created)) {}

  IoResult<std::unique_ptr<volume::VolumeFile>> create(std::uint32_t index) override {
    const auto path = name_of_(index);
    sys::UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file) return sys::fail(IoError::os({errno, std::system_category()}));
    // Recorded only once the file exists. reopen takes the position in this list as the volume
    // number, so volumes must be created in order from 0 on a list that starts empty.
    created_->push_back(path);
    return std::make_unique<DiskVolume>(std::move(file), 0);
  }
  IoResult<std::unique_ptr<volume::VolumeFile>> reopen(std::uint32_t index) override {
    if (index >= created_->size()) return sys::fail(IoError::os(std::make_error_code(std::errc::no_such_file_or_directory)));
    sys::UniqueFd file(::open((*created_)[index].c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    // fstat is skipped when open failed, so errno still belongs to the call that went wrong.
    if (!file || ::fstat(file.get(), &status) != 0) return sys::fail(IoError::os({errno, std::system_category()}));
    return std::make_unique<DiskVolume>(std::move(file), static_cast<std::uint64_t>(status.st_size));
  }

 private:
  Namer name_of_;
  // Shared with the code that built the factory; must not be null, because create and reopen
  // dereference it unchecked.
  std::shared_ptr<std::vector<std::filesystem::path>> created_;
};

}  // namespace core_format::demo
