/*
 * Checks output paths and writes the trace file, filtering and annotating its lines.
 * TraceFile::open leaves existing content alone; start() empties the file, and finish() writes out
 * the rest, while abandon() removes a file that open() created. Text printed to the stream goes
 * through write_cookie to take, which cuts it into lines; emit filters them into out_, and flush
 * writes that to the descriptor. The first failure stays in error_, after which lines are dropped.
 */
#include "host_files.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "board_nets.h"
#include "signals.h"

namespace runner {

namespace {

constexpr std::size_t kTraceBuffer = 64 * 1024;

// Files of these are the kernel's controls, not storage.
bool on_kernel_fs(const std::string& path) {
  struct statfs fs {};
  if (statfs(path.c_str(), &fs) != 0) return false;
  return fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC;
}

}  // namespace

// Device and inode together, so two paths to one file, through a link for example, give the same
// id.
std::optional<FileId> file_id(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// Gives the reason to refuse the path, or an empty string to accept it.
std::string refuse_output(const std::string& path, bool regular_only) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    // A file this run creates; its folder says whether it may.
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return on_kernel_fs(dir) ? "a file of the kernel's, not storage" : "";
  }
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (on_kernel_fs(path)) return "a file of the kernel's, not storage";
  if (regular_only && !S_ISREG(st.st_mode)) return "not a regular file";
  return "";
}

// The reg kind passes only when it is named in a list that does not exclude; with no names,
// everything else passes.
bool TraceFile::Kinds::wanted(std::string_view kind) const {
  if (names.empty()) return kind != "reg";
  const bool named = std::find(names.begin(), names.end(), kind) != names.end();
  return exclude ? !named && kind != "reg" : named;
}

std::unique_ptr<TraceFile> TraceFile::open(const std::string& path, Kinds kinds, std::string* error) {
  const std::string refused = refuse_output(path, false);
  if (!refused.empty()) {
    *error = refused;
    return nullptr;
  }
  // Asked before the open, which would create the file and hide that it was new; abandon() deletes
  // only a file that was.
  const bool existed = file_id(path).has_value();
  // Not blocking in the open: a FIFO without a reader is refused.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) {
    *error = errno == ENXIO ? "a FIFO that nobody reads" : std::strerror(errno);
    return nullptr;
  }
  // From here on a write may block, so a slow reader of a FIFO holds the writer back instead of
  // making it fail.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::unique_ptr<TraceFile>(new TraceFile(fd, path, std::move(kinds), !existed));
}

TraceFile::TraceFile(int fd, std::string path, Kinds kinds, bool created)
    : fd_(fd), path_(std::move(path)), kinds_(std::move(kinds)), created_(created) {
  stream_ = fopencookie(this, "w", cookie_io_functions_t{nullptr, &TraceFile::write_cookie, nullptr, nullptr});
  // Unbuffered, so text does not wait in stdio and only partial_ and out_ hold it back.
  if (stream_ != nullptr) setvbuf(stream_, nullptr, _IONBF, 0);
}

// Does not write what out_ and partial_ still hold; finish() has to come first.
TraceFile::~TraceFile() {
  if (stream_ != nullptr) std::fclose(stream_);
  if (fd_ >= 0) ::close(fd_);
}

std::optional<FileId> TraceFile::id() const {
  struct stat st {};
  if (fstat(fd_, &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

bool TraceFile::start() {
  if (stream_ == nullptr) {
    fail("cannot make a stream");
    return false;
  }
  struct stat st {};
  if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd_, 0) != 0) fail("cannot empty it");
  return error_.empty();
}

void TraceFile::abandon() {
  if (created_) ::unlink(path_.c_str());
}

// Claims the whole length even after a failure, so stdio sees no error; it is finish() that
// reports it.
ssize_t TraceFile::write_cookie(void* self, const char* data, std::size_t n) {
  static_cast<TraceFile*>(self)->take(data, n);
  return static_cast<ssize_t>(n);
}

void TraceFile::take(const char* data, std::size_t n) {
  std::string_view rest(data, n);
  for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1)) {
    if (partial_.empty()) {
      emit(rest.substr(0, nl + 1));
    } else {
      partial_.append(rest.substr(0, nl + 1));
      emit(partial_);
      partial_.clear();
    }
  }
  partial_.append(rest);
  if (out_.size() >= kTraceBuffer) flush();
}

// "<us> <kind> <details>\n"
void TraceFile::emit(std::string_view line) {
  if (!error_.empty()) return;
  const std::size_t k = line.find(' ');
  const std::size_t k_end = k == std::string_view::npos ? k : line.find_first_of(" \n", k + 1);
  // A line without a kind passes unfiltered.
  if (k_end == std::string_view::npos) {
    out_.append(line);
    return;
  }
  const std::string_view kind = line.substr(k + 1, k_end - k - 1);
  if (!kinds_.wanted(kind)) return;
  // With the net added, "100 pin PE2 1" becomes "100 pin PE2 IR_GROUP2 1"; a pin without a net
  // keeps its line as it was.
  if (kind == "pin") {
    const std::size_t pin_end = line.find(' ', k_end + 1);
    const std::string_view net =
        pin_end == std::string_view::npos ? std::string_view{} : net_of(line.substr(k_end + 1, pin_end - k_end - 1));
    if (!net.empty()) {
      out_.append(line.substr(0, pin_end + 1));
      out_.append(net);
      out_.append(line.substr(pin_end));
      return;
    }
  }
  out_.append(line);
}

bool TraceFile::flush() {
  std::size_t done = 0;
  while (error_.empty() && done < out_.size()) {
    const ssize_t w = ::write(fd_, out_.data() + done, out_.size() - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
      continue;
    }
    // An interrupted write is tried again unless a stop was requested, so a blocked output need
    // not hold up the end.
    if (w < 0 && errno == EINTR && signals::stop_requested() == 0) continue;
    fail(std::strerror(w == 0 ? ENOSPC : errno));
    // A line cut short would read as a different event: end the file at
    // the last whole line.
    const std::size_t whole = done == 0 ? std::string::npos : out_.rfind('\n', done - 1);
    const off_t keep = static_cast<off_t>(written_ + (whole == std::string::npos ? 0 : whole + 1));
    struct stat st {};
    if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd_, keep) != 0)
      error_ += "; its last line is cut short";
  }
  written_ += done;
  out_.clear();
  return error_.empty();
}

bool TraceFile::finish() {
  // A last line without its newline is completed, so that it goes through the filter like the
  // others.
  if (!partial_.empty()) {
    partial_ += '\n';
    emit(partial_);
    partial_.clear();
  }
  if (!flush()) return false;
  struct stat st {};
  // Some write errors surface only when the data goes to the disk, so a regular file is synced
  // before success is reported.
  if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && fsync(fd_) != 0) fail(std::strerror(errno));
  return error_.empty();
}

void TraceFile::fail(const char* what) {
  if (error_.empty()) error_ = std::string("write failed: ") + what;
  out_.clear();
}

}  // namespace runner
