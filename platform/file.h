// Files: the disc image (read and written in place at 64-bit positions) and
// the append-only text files the activity log lives in.
#ifndef SIEVEDISC_PLATFORM_FILE_H_
#define SIEVEDISC_PLATFORM_FILE_H_

#include <cstdint>
#include <memory>
#include <string>

// An open image.  Closed when the owner deletes it.  Tests replace it with
// an in-memory file that can fail or come up short at any chosen point.
class ImageFile {
 public:
  virtual ~ImageFile() = default;
  // Each returns how many bytes were transferred; fewer than `length` means
  // the end of the file or an error, which callers treat alike.
  virtual uint64_t readAt(uint64_t offset, void* data, uint64_t length) = 0;
  virtual uint64_t writeAt(uint64_t offset, const void* data,
                           uint64_t length) = 0;
  // How many bytes the image holds now, or kUnknownLength; only to tell
  // the user why a read failed.
  static constexpr uint64_t kUnknownLength = ~uint64_t{0};
  virtual uint64_t length() { return kUnknownLength; }
  // The system's words for why the last write that came up short did, or
  // "" when they are not known; only to tell the user.
  virtual std::string lastWriteFailure() { return ""; }
};

// Opens an existing file for reading and writing as raw bytes; never
// creates or truncates it.  While it is open, no other run can open it (on
// POSIX an exclusive lock, on Windows no other writer).  Null when it cannot
// be opened so, or another run has it; `why`, when given, then gets the
// cause ("in use by another run", or the system's text).  Paths of any
// length.
std::unique_ptr<ImageFile> openImageFile(const std::string& path,
                                         std::string* why = nullptr);

// Opens an existing file for reading only, so that a read-only file or
// medium serves too; writes to it fail.  While it is open no run can open
// the file, and it cannot be opened while a run has it (on POSIX a shared
// lock, on Windows no writer beside it).  Null when it cannot be opened so,
// with `why` as for openImageFile.
std::unique_ptr<ImageFile> openImageFileToRead(const std::string& path,
                                               std::string* why = nullptr);

// A file held open to have bytes added at its end: a log.
class AppendingFile {
 public:
  virtual ~AppendingFile() = default;
  // Adds `bytes` at the file's end in one write, so that they land whole
  // even when the process dies at any point around it.  False when they
  // could not be written.
  virtual bool append(const std::string& bytes) = 0;
};

// Opens the file at `path` to append to, creating it first when it is
// missing.  Only a regular file is taken: anything else there (a FIFO, a
// device) is left alone, and never waited for; nor is a symbolic link
// followed (on Windows, a reparse point): in a folder others can write to,
// one planted at `path` would send the bytes to whatever file it names.
// The file stays the one opened: moved or removed while it is open, it
// still gets the bytes (on Windows too, as others may move it).  Paths of
// any length.  Null when it cannot be opened so; `why`, when given, then
// says why.
std::unique_ptr<AppendingFile> openToAppend(const std::string& path,
                                            std::string* why = nullptr);

// Opens the file at `path` as openToAppend does, appends `bytes` and
// closes it.  False when nothing could be written; `why`, when given, then
// says why.
bool appendToFile(const std::string& path, const std::string& bytes,
                  std::string* why = nullptr);

// Whether `a` and `b` name one file that exists (the same file through a
// link, another spelling or a hard link).
bool sameFile(const std::string& a, const std::string& b);

// Gives the file at `path` the contents `bytes` in one step: they are
// written whole to a new file made beside it (never an existing one, never
// through a link), flushed to the disk and renamed over it, so that a
// reader finds the old contents or the new, never a part.  A link at
// `path` is replaced, not followed.  False, with `why` when given, when
// the file could not be replaced; it is then as it was.
bool replaceFile(const std::string& path, const std::string& bytes,
                 std::string* why = nullptr);

#endif  // SIEVEDISC_PLATFORM_FILE_H_
