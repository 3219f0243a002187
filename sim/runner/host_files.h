// The host files of a run: the trace it writes, the flash image it keeps,
// the arena it reads. Each write is checked, and one file never serves two
// of them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace runner {

// Which file a path names, following links.
struct FileId {
  dev_t dev;
  ino_t ino;
  friend bool operator==(const FileId&, const FileId&) = default;
};
std::optional<FileId> file_id(const std::string& path);

// Why `path` may not be written as an output, empty when it may: a
// directory, a file of /proc or /sys, or (when `regular_only`) anything but
// a regular file. A missing file may be created.
std::string refuse_output(const std::string& path, bool regular_only);

// The trace file: the board's lines of the kinds asked for, pins with the
// board's net beside the port name, buffered and written with every write
// checked. The first failure is kept and nothing more is written.
class TraceFile {
 public:
  struct Kinds {
    std::vector<std::string> names;  // empty: every kind
    bool exclude = false;
    bool wanted(std::string_view kind) const;
  };

  // Opens `path` for writing without truncating it yet, so that the caller
  // can refuse it first (start() truncates).
  static std::unique_ptr<TraceFile> open(const std::string& path, Kinds kinds, std::string* error);
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  std::optional<FileId> id() const;
  // Whether this run created the file.
  bool created() const { return created_; }
  // Empties the file; false (and error()) on failure.
  bool start();
  // Gives up a file it was refused: removes it if this run created it.
  void abandon();
  // The stream the board's trace writes to.
  std::FILE* stream() const { return stream_; }
  // Writes out what is buffered; false once a write failed.
  bool flush();
  // Flushes and syncs a regular file; false once a write failed.
  bool finish();
  const std::string& error() const { return error_; }

 private:
  TraceFile(int fd, std::string path, Kinds kinds, bool created);
  static ssize_t write_cookie(void* self, const char* data, std::size_t n);
  void take(const char* data, std::size_t n);
  void emit(std::string_view line);
  void fail(const char* what);

  int fd_;
  std::string path_;
  Kinds kinds_;
  bool created_;
  std::FILE* stream_ = nullptr;
  std::string partial_;  // the start of a line not ended yet
  std::string out_;
  std::uint64_t written_ = 0;  // bytes in the file, all whole lines
  std::string error_;
};

}  // namespace runner
