#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/console_win32.h"
#include "platform/file.h"
#include "platform/path.h"
#include "tests/file_contents.h"
#include "tests/console_input_win32.h"

namespace {

using testfix::readWholeFile;

// A fresh folder under the temporary folder, made the current directory
// for the test's lifetime.
class InTempDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH + 1];
    ASSERT_NE(GetTempPathA(sizeof temp, temp), 0u);
    // The process number keeps test programs running at the same time out of each other's folder.
    directory_ = std::string(temp) + "sievedisc_win32_" +
                 std::to_string(GetCurrentProcessId());
    CreateDirectoryA(directory_.c_str(), nullptr);
    char saved[MAX_PATH + 1];
    ASSERT_NE(GetCurrentDirectoryA(sizeof saved, saved), 0u);
    saved_ = saved;
    ASSERT_TRUE(SetCurrentDirectoryA(directory_.c_str()));
  }
  void TearDown() override {
    // Windows does not remove a folder that is some process's current directory, so the old one is
    // restored first.
    SetCurrentDirectoryA(saved_.c_str());
    RemoveDirectoryA(directory_.c_str());
  }
  std::string directory_;
  std::string saved_;
};

using FullPathNameTest = InTempDirectory;

TEST_F(FullPathNameTest, JoinsTheCurrentDriveAndDirectoryAndFoldsAsText) {
  const std::string cwd = directory_;
  const std::string drive = cwd.substr(0, 2);  // "C:"
  // Thirty steps up are meant to be more than the temporary folder is deep, so the surplus ones
  // meet the root.
  std::string manyUp;
  for (int i = 0; i < 30; ++i) manyUp += "..\\";
  struct Case {
    std::string name;
    std::string full;
  };
  const Case cases[] = {
      {"a.iso", cwd + "\\a.iso"},
      {".\\a.iso", cwd + "\\a.iso"},
      {"x\\..\\a.iso", cwd + "\\a.iso"},  // x need not exist
      {"x/../a.iso", cwd + "\\a.iso"},
      {"sub\\\\deep\\.\\..\\a.iso", cwd + "\\sub\\a.iso"},
      {"\\abs\\..\\other\\a.iso", drive + "\\other\\a.iso"},
      {drive + "a.iso", cwd + "\\a.iso"},  // relative to the drive's folder
      {drive + "\\a\\..\\b.iso", drive + "\\b.iso"},
      {manyUp + "a.iso", drive + "\\a.iso"},  // the root stops ".."
      // Windows drops trailing dots and blanks of the last part, and so
      // does every file service: the same file, and the same log name.
      {"a.iso.", cwd + "\\a.iso"},
      {"a.iso  ", cwd + "\\a.iso"},
  };
  for (const Case& c : cases) {
    std::string full;
    ASSERT_TRUE(fullPathName(c.name, &full)) << c.name;
    EXPECT_EQ(full, c.full) << c.name;
  }
  // A failed call must leave the caller's string as it was.
  std::string full = "untouched";
  EXPECT_FALSE(fullPathName("", &full));
  EXPECT_EQ(full, "untouched");
}

TEST_F(FullPathNameTest, GivesLongPathsWhole) {
  // Longer than any small fixed buffer, within what the 8-bit path
  // services take.
  ASSERT_LT(directory_.size(), 150u);
  // The full path comes to 205 characters whatever the folder: with a folder of 50, 50 + 1 + 150 +
  // 4.
  const std::string name = std::string(200 - directory_.size(), 'n') + ".iso";
  std::string full;
  ASSERT_TRUE(fullPathName(name, &full));
  EXPECT_EQ(full, directory_ + "\\" + name);
}

using testfix::keyEvent;

TEST(IsKeyPress, CountsKeysThatGiveACharacterOrAnExtendedCode) {
  struct Case {
    const char* what;
    INPUT_RECORD event;
    bool press;
  };
  // The members of Event share their storage: bSetFocus lies where a key event has bKeyDown, so a
  // check that skipped EventType would take the focus record for a key going down.
  INPUT_RECORD mouse = {};
  mouse.EventType = MOUSE_EVENT;
  mouse.Event.MouseEvent.dwButtonState = FROM_LEFT_1ST_BUTTON_PRESSED;
  INPUT_RECORD focus = {};
  focus.EventType = FOCUS_EVENT;
  focus.Event.FocusEvent.bSetFocus = TRUE;
  INPUT_RECORD resize = {};
  resize.EventType = WINDOW_BUFFER_SIZE_EVENT;
  // A character of 0 does not settle the matter: F1 and the cursor keys count, Shift and the lock
  // keys do not. The accented letter is there because '\xe9' is negative where char is signed, and
  // a test for "greater than 0" would lose it.
  const Case cases[] = {
      {"letter", keyEvent(true, 'K', 'k'), true},
      {"letter released", keyEvent(false, 'K', 'k'), false},
      {"Ctrl+A", keyEvent(true, 'A', '\x01'), true},
      {"Escape", keyEvent(true, VK_ESCAPE, '\x1b'), true},
      {"Enter", keyEvent(true, VK_RETURN, '\r'), true},
      {"space", keyEvent(true, VK_SPACE, ' '), true},
      {"accented letter", keyEvent(true, 0xDE, '\xe9'), true},
      {"F1", keyEvent(true, VK_F1, 0), true},
      {"F12", keyEvent(true, VK_F12, 0), true},
      {"F1 released", keyEvent(false, VK_F1, 0), false},
      {"cursor left", keyEvent(true, VK_LEFT, 0), true},
      {"cursor down", keyEvent(true, VK_DOWN, 0), true},
      {"Home", keyEvent(true, VK_HOME, 0), true},
      {"Page Up", keyEvent(true, VK_PRIOR, 0), true},
      {"Insert", keyEvent(true, VK_INSERT, 0), true},
      {"Delete", keyEvent(true, VK_DELETE, 0), true},
      {"Shift", keyEvent(true, VK_SHIFT, 0), false},
      {"Ctrl", keyEvent(true, VK_CONTROL, 0), false},
      {"Alt", keyEvent(true, VK_MENU, 0), false},
      {"Caps Lock", keyEvent(true, VK_CAPITAL, 0), false},
      {"Num Lock", keyEvent(true, VK_NUMLOCK, 0), false},
      {"Windows key", keyEvent(true, VK_LWIN, 0), false},
      {"mouse click", mouse, false},
      {"focus", focus, false},
      {"buffer size", resize, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isKeyPress(c.event), c.press) << c.what;
}

// Standard output swapped for a file while the test body runs.
class StdoutToFile : public InTempDirectory {
 protected:
  void SetUp() override {
    // First, because the path below is built from the folder it sets.
    InTempDirectory::SetUp();
    path_ = directory_ + "\\stdout.bin";
    // Shared for reading, so that the test body can read the file while this handle is still open
    // for writing.
    file_ = CreateFileA(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file_, INVALID_HANDLE_VALUE);
    saved_output_ = GetStdHandle(STD_OUTPUT_HANDLE);
    ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, file_));
  }
  void TearDown() override {
    // Standard output is put back before the handle it pointed to is closed, and the file is
    // deleted before the base class removes the folder.
    SetStdHandle(STD_OUTPUT_HANDLE, saved_output_);
    CloseHandle(file_);
    DeleteFileA(path_.c_str());
    InTempDirectory::TearDown();
  }
  std::string path_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE saved_output_ = nullptr;
};

TEST_F(StdoutToFile, ConsoleTextsGoOutByteForByte) {
  // Holds both a bare line feed and a "\r\n": text-mode output would turn the first into "\r\n"
  // and the second into "\r\r\n".
  const std::string text = "\nDATA01.GZ;1 5000\r\n\n Press any key to exit";
  consoleWrite(text.data(), text.size());
  // An empty write must add nothing between the text and the last line feed.
  consoleWrite("", 0);
  consoleWrite("\n", 1);
  EXPECT_EQ(readWholeFile(path_), text + "\n");  // no CR put before a line feed
}

using ImageFileTest = InTempDirectory;

TEST_F(ImageFileTest, PositionsBeyondFourGibibytesAreTheirOwn) {
  const std::string path = directory_ + "\\big.iso";
  {
    // Sparse where the file system can, so the test writes no gigabytes.
    const HANDLE file =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD unused = 0;
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &unused,
                    nullptr);
    // This handle shares nothing, so openImageFile below would fail while it is open.
    CloseHandle(file);
  }
  const uint64_t kFourGiB = uint64_t{1} << 32;
  {
    std::unique_ptr<ImageFile> image = openImageFile(path);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->writeAt(3, "lo", 2), 2u);
    // If the upper 32 bits of the position were lost, this would land at 3 and overwrite "lo",
    // which the next read would show.
    EXPECT_EQ(image->writeAt(kFourGiB + 3, "hi", 2), 2u);
    char buffer[4] = {};
    EXPECT_EQ(image->readAt(3, buffer, 2), 2u);
    EXPECT_EQ(std::string(buffer, 2), "lo");
    EXPECT_EQ(image->readAt(kFourGiB + 3, buffer, 4), 2u);  // short at the end
    EXPECT_EQ(std::string(buffer, 2), "hi");
    // These four bytes run from one below 4 GiB to two above, across the 32-bit boundary, and end
    // just before "hi". Nothing was written there, so they read as zeros.
    EXPECT_EQ(image->readAt(kFourGiB - 1, buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), std::string("\0\0\0\0", 4));
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data));
  // The last write ends at 4 GiB + 3 + 2, and the size comes in two 32-bit halves that must be
  // joined.
  EXPECT_EQ((uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow,
            kFourGiB + 5);
  EXPECT_TRUE(DeleteFileA(path.c_str()));
}

TEST_F(ImageFileTest, AnotherWriterIsKeptOutWhileTheImageIsOpen) {
  const std::string path = directory_ + "\\held.iso";
  std::ofstream(path, std::ios::binary) << "0123";
  {
    std::unique_ptr<ImageFile> image = openImageFile(path);
    ASSERT_NE(image, nullptr);
    // The second open asks for write access, which the first one does not share, even within one
    // process.
    EXPECT_EQ(openImageFile(path), nullptr);
    // The reader has to share writing, since the image is already open for it; with
    // FILE_SHARE_READ alone this open would fail.
    const HANDLE reader = CreateFileA(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    CloseHandle(reader);
  }
  // Works only now that the scope has closed the image: its handle does not share deletion.
  EXPECT_TRUE(DeleteFileA(path.c_str()));
}

TEST_F(ImageFileTest, LogAppendsWhileAViewerHoldsTheFileOpen) {
  const std::string path = directory_ + "\\a.iso.log";
  appendToFile(path, "one\r\n");
  const HANDLE viewer = CreateFileA(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
  // Both sides must agree: the viewer shares writing, and appendToFile shares the reading that the
  // viewer already does.
  appendToFile(path, "two\r\n");
  CloseHandle(viewer);
  EXPECT_EQ(readWholeFile(path), "one\r\ntwo\r\n");
  EXPECT_TRUE(DeleteFileA(path.c_str()));
}

// As on other systems, a log held open by a run may be moved meanwhile,
// and its lines follow it.
TEST_F(ImageFileTest, AnAppendingFileMovedWhileOpenGoesOnTakingBytes) {
  const std::string path = directory_ + "\\b.iso.log";
  const std::string moved = directory_ + "\\b.moved.log";
  std::string why;
  std::unique_ptr<AppendingFile> file = openToAppend(path, &why);
  ASSERT_NE(file, nullptr) << why;
  EXPECT_TRUE(file->append("one\r\n"));
  appendToFile(path, "other\r\n");
  ASSERT_TRUE(MoveFileA(path.c_str(), moved.c_str()));
  EXPECT_TRUE(file->append("two\r\n"));
  file.reset();
  EXPECT_EQ(readWholeFile(moved), "one\r\nother\r\ntwo\r\n");
  EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(DeleteFileA(moved.c_str()));
}

TEST_F(ImageFileTest, LogNamesBeyondTheEightBitLimitAreWrittenToo) {
  // A full path just under the limit, plus ".log", is past it.
  const std::string folder = directory_ + "\\" + std::string(40, 'f');
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  // The folder, a separator and the rest make 259 characters, the longest an 8-bit service takes:
  // with a folder of 90, 90 + 1 + 168.
  const std::string image =
      folder + "\\" + std::string(MAX_PATH - 2 - folder.size(), 'n');
  ASSERT_EQ(image.size(), MAX_PATH - 1u);
  // 263 characters, so appendToFile has to go through the wide service, both to create the file
  // and to find it again.
  const std::string log = image + ".log";
  appendToFile(log, "one\r\n");
  appendToFile(log, "two\r\n");
  // Opening and deleting the log here take the prefixed wide name too, as its 8-bit name is too
  // long.
  const std::wstring wideLog =
      L"\\\\?\\" + std::wstring(log.begin(), log.end());
  const HANDLE file =
      CreateFileW(wideLog.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char bytes[32] = {};
  DWORD got = 0;
  ReadFile(file, bytes, sizeof bytes, &got, nullptr);
  CloseHandle(file);
  // Built from the count read, so that extra or missing bytes show.
  EXPECT_EQ(std::string(bytes, got), "one\r\ntwo\r\n");
  EXPECT_TRUE(DeleteFileW(wideLog.c_str()));
  // The inner folder has to go before the fixture can remove the outer one.
  EXPECT_TRUE(RemoveDirectoryA(folder.c_str()));
}

// A report named past the limit is replaced whole, and nothing of its
// making is left beside it; nor while a reader holds it open for a moment.
TEST_F(ImageFileTest, ReportsBeyondTheEightBitLimitAreReplacedWhole) {
  const std::string folder = directory_ + "\\" + std::string(40, 'r');
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  const std::string report =
      folder + "\\" + std::string(MAX_PATH + 20 - folder.size(), 'n');
  std::string why;
  ASSERT_TRUE(replaceFile(report, "first", &why)) << why;
  const std::wstring wide =
      L"\\\\?\\" + std::wstring(report.begin(), report.end());
  const HANDLE reader =
      CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  std::thread release([reader] {
    Sleep(300);
    CloseHandle(reader);
  });
  EXPECT_TRUE(replaceFile(report, "second", &why)) << why;
  release.join();
  const HANDLE file =
      CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char bytes[16] = {};
  DWORD got = 0;
  ReadFile(file, bytes, sizeof bytes, &got, nullptr);
  CloseHandle(file);
  EXPECT_EQ(std::string(bytes, got), "second");
  EXPECT_TRUE(DeleteFileW(wide.c_str()));
  EXPECT_TRUE(RemoveDirectoryA(folder.c_str()));  // empty: nothing left
}

}  // namespace
