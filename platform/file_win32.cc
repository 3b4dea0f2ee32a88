#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/file.h"
#include "platform/system_error.h"

namespace {

// ReadFile and WriteFile count in 32 bits; large transfers go in pieces.
constexpr uint64_t kMaxTransfer = 1u << 30;

// ReadFile and WriteFile take the same arguments but for the constness of
// the buffer, so one loop serves both.  With `offset`, each piece names its
// own position: the handle's file pointer is shared by every thread that
// reads the image at once, so it is never relied on.  Without, the
// transfer goes where the file pointer is.
template <typename Byte, typename Transfer>
uint64_t transferAll(HANDLE file, Byte* data, uint64_t length,
                     Transfer transfer, const uint64_t* offset = nullptr) {
  uint64_t done = 0;
  while (done < length) {
    const DWORD piece =
        static_cast<DWORD>(std::min(length - done, kMaxTransfer));
    OVERLAPPED position = {};
    if (offset != nullptr) {
      position.Offset = static_cast<DWORD>(*offset + done);
      position.OffsetHigh = static_cast<DWORD>((*offset + done) >> 32);
    }
    DWORD n = 0;
    if (!transfer(file, data + done, piece, &n,
                  offset != nullptr ? &position : nullptr) ||
        n == 0) {
      break;
    }
    done += n;
  }
  return done;
}

uint64_t writeAll(HANDLE file, const char* data, uint64_t length) {
  return transferAll(file, data, length, WriteFile);
}

// The 8-bit file services take names of up to 259 characters.  A log named
// after a full path near that length needs the wide services, which take a
// full path of any length behind the "\\?\" prefix.
HANDLE createFileOfAnyLength(const std::string& path, DWORD access, DWORD share,
                             DWORD disposition,
                             DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  const bool fullDrivePath =
      path.size() > 2 && path[1] == ':' && path[2] == '\\';
  if (path.size() < MAX_PATH || !fullDrivePath) {
    return CreateFileA(path.c_str(), access, share, nullptr, disposition,
                       flags, nullptr);
  }
  const int size = static_cast<int>(path.size());
  const int length =
      MultiByteToWideChar(CP_ACP, 0, path.data(), size, nullptr, 0);
  if (length == 0) return INVALID_HANDLE_VALUE;
  std::wstring wide = L"\\\\?\\" + std::wstring(length, L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.data(), size, &wide[4], length);
  return CreateFileW(wide.c_str(), access, share, nullptr, disposition,
                     flags, nullptr);
}

class Win32ImageFile : public ImageFile {
 public:
  explicit Win32ImageFile(HANDLE file) : file_(file) {}
  ~Win32ImageFile() override { CloseHandle(file_); }

  uint64_t readAt(uint64_t offset, void* data, uint64_t length) override {
    return transferAll(file_, static_cast<char*>(data), length, ReadFile,
                       &offset);
  }

  uint64_t writeAt(uint64_t offset, const void* data,
                   uint64_t length) override {
    const uint64_t done = transferAll(file_, static_cast<const char*>(data),
                                      length, WriteFile, &offset);
    if (done < length) writeFailure_ = lastSystemErrorText();
    return done;
  }

  std::string lastWriteFailure() override { return writeFailure_; }

  uint64_t length() override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file_, &size)) return kUnknownLength;
    return static_cast<uint64_t>(size.QuadPart);
  }

 private:
  HANDLE file_;
  std::string writeFailure_;
};

// Why the last open failed: a sharing violation is another run's hold.
void tellOpenFailure(std::string* why) {
  if (why == nullptr) return;
  *why = GetLastError() == ERROR_SHARING_VIOLATION ? "in use by another run"
                                                   : lastSystemErrorText();
}

}  // namespace

std::unique_ptr<ImageFile> openImageFile(const std::string& path,
                                         std::string* why) {
  // Others may read the image while it is rewritten in place, but no other
  // writer may open it meanwhile.
  const HANDLE file = createFileOfAnyLength(path, GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) {
    tellOpenFailure(why);
    return nullptr;
  }
  return std::make_unique<Win32ImageFile>(file);
}

std::unique_ptr<ImageFile> openImageFileToRead(const std::string& path,
                                               std::string* why) {
  // Other readers may share it, a writer may not: what is read must be one
  // state of the image, not a run's half-way one.
  const HANDLE file = createFileOfAnyLength(path, GENERIC_READ,
                                            FILE_SHARE_READ, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) {
    tellOpenFailure(why);
    return nullptr;
  }
  return std::make_unique<Win32ImageFile>(file);
}

namespace {

void tellFailure(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
}

}  // namespace

bool appendToFile(const std::string& path, const std::string& bytes,
                  std::string* why) {
  // Shared for writing too, so that a viewer holding the log open never
  // makes a line go missing.  A reparse point (a link) is opened as itself,
  // so that it can be told and refused rather than followed.
  const HANDLE file = createFileOfAnyLength(
      path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (file == INVALID_HANDLE_VALUE) {
    tellFailure(why, lastSystemErrorText());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION information;
  bool written = false;
  if (!GetFileInformationByHandle(file, &information)) {
    tellFailure(why, lastSystemErrorText());
  } else if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    tellFailure(why, "it is a link (a reparse point)");
  } else if (GetFileType(file) != FILE_TYPE_DISK) {
    tellFailure(why, "it is not a regular file");
  } else {
    // A file opened for writing starts at its head on Windows; appending
    // takes the explicit move to its end.
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    written = SetFilePointerEx(file, zero, nullptr, FILE_END) &&
              writeAll(file, bytes.data(), bytes.size()) == bytes.size();
    if (!written) tellFailure(why, lastSystemErrorText());
  }
  CloseHandle(file);
  return written;
}

bool replaceFile(const std::string& path, const std::string& bytes,
                 std::string* why) {
  static std::atomic<unsigned> made{0};
  const std::string name = path + "." + std::to_string(GetCurrentProcessId()) +
                           "." + std::to_string(made++) + ".tmp";
  const HANDLE file =
      createFileOfAnyLength(name, GENERIC_WRITE, 0, CREATE_NEW);
  if (file == INVALID_HANDLE_VALUE) {
    tellFailure(why, lastSystemErrorText());
    return false;
  }
  bool done = writeAll(file, bytes.data(), bytes.size()) == bytes.size() &&
              FlushFileBuffers(file);
  if (!done) tellFailure(why, lastSystemErrorText());
  CloseHandle(file);
  // Renaming over a link replaces the link itself.
  if (done && !MoveFileExA(name.c_str(), path.c_str(),
                           MOVEFILE_REPLACE_EXISTING |
                               MOVEFILE_WRITE_THROUGH)) {
    tellFailure(why, lastSystemErrorText());
    done = false;
  }
  if (!done) DeleteFileA(name.c_str());
  return done;
}
