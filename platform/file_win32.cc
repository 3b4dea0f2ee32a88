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
bool needsWidePath(const std::string& path) {
  const bool fullDrivePath =
      path.size() > 2 && path[1] == ':' && path[2] == '\\';
  return path.size() >= MAX_PATH && fullDrivePath;
}

// `path` behind the "\\?\" prefix; empty when it does not convert.
std::wstring widePath(const std::string& path) {
  const int size = static_cast<int>(path.size());
  const int length =
      MultiByteToWideChar(CP_ACP, 0, path.data(), size, nullptr, 0);
  if (length == 0) return std::wstring();
  std::wstring wide = L"\\\\?\\" + std::wstring(length, L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.data(), size, &wide[4], length);
  return wide;
}

HANDLE createFileOfAnyLength(const std::string& path, DWORD access, DWORD share,
                             DWORD disposition,
                             DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  if (!needsWidePath(path)) {
    return CreateFileA(path.c_str(), access, share, nullptr, disposition,
                       flags, nullptr);
  }
  const std::wstring wide = widePath(path);
  if (wide.empty()) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide.c_str(), access, share, nullptr, disposition,
                     flags, nullptr);
}

bool moveOverOfAnyLength(const std::string& from, const std::string& to) {
  const DWORD how = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (!needsWidePath(from) && !needsWidePath(to)) {
    return MoveFileExA(from.c_str(), to.c_str(), how) != 0;
  }
  const std::wstring wideFrom = widePath(from);
  const std::wstring wideTo = widePath(to);
  return !wideFrom.empty() && !wideTo.empty() &&
         MoveFileExW(wideFrom.c_str(), wideTo.c_str(), how) != 0;
}

void deleteOfAnyLength(const std::string& path) {
  if (!needsWidePath(path)) {
    DeleteFileA(path.c_str());
    return;
  }
  const std::wstring wide = widePath(path);
  if (!wide.empty()) DeleteFileW(wide.c_str());
}

// A symbolic link or a junction: a reparse point that names another file.
// Other reparse points (a file a cloud service or deduplication keeps) are
// the file itself.
bool isLink(HANDLE file) {
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag,
                                    sizeof tag)) {
    return false;
  }
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK ||
          tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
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

namespace {

class Win32AppendingFile : public AppendingFile {
 public:
  explicit Win32AppendingFile(HANDLE file) : file_(file) {}
  ~Win32AppendingFile() override { CloseHandle(file_); }
  bool append(const std::string& bytes) override {
    // A handle opened for writing writes where it points; the move to the
    // end each time keeps the bytes after what others have added.
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    return SetFilePointerEx(file_, zero, nullptr, FILE_END) &&
           writeAll(file_, bytes.data(), bytes.size()) == bytes.size();
  }

 private:
  const HANDLE file_;
};

}  // namespace

std::unique_ptr<AppendingFile> openToAppend(const std::string& path,
                                            std::string* why) {
  // Shared for writing too, so that a viewer holding the log open never
  // makes a line go missing, and for deleting, so that the log can be
  // moved or removed while a run holds it, as on other systems.  A reparse
  // point (a link) is opened as itself, so that it can be told and refused
  // rather than followed.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE file = createFileOfAnyLength(
      path, GENERIC_WRITE, share, OPEN_ALWAYS,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (file == INVALID_HANDLE_VALUE) {
    tellFailure(why, lastSystemErrorText());
    return nullptr;
  }
  if (isLink(file)) {
    CloseHandle(file);
    tellFailure(why, "it is a link (a reparse point)");
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileInformationByHandle(file, &information) &&
      (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // Some other reparse point: the file itself, opened as a file.
    CloseHandle(file);
    file = createFileOfAnyLength(path, GENERIC_WRITE, share, OPEN_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) {
      tellFailure(why, lastSystemErrorText());
      return nullptr;
    }
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    tellFailure(why, "it is not a regular file");
    return nullptr;
  }
  return std::make_unique<Win32AppendingFile>(file);
}

namespace {

// The volume and the index that name a file, whatever path leads to it.
bool fileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION* id) {
  const HANDLE file = createFileOfAnyLength(
      path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(file, id) != 0;
  CloseHandle(file);
  return known;
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION first;
  BY_HANDLE_FILE_INFORMATION second;
  return fileIdentity(a, &first) && fileIdentity(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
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
  // Renaming over a link replaces the link itself.  A reader that holds
  // the report open (a script polling it) keeps it from being replaced
  // for as long: the move is tried again for a few seconds.
  for (int tries = 0; done; ++tries) {
    if (moveOverOfAnyLength(name, path)) break;
    const DWORD error = GetLastError();
    const bool held =
        error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
    if (!held || tries == 50) {
      tellFailure(why, lastSystemErrorText());
      done = false;
    } else {
      Sleep(100);
    }
  }
  if (!done) deleteOfAnyLength(name);
  return done;
}
