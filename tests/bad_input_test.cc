// Damaged and hostile images: each row says how its run ends (result,
// messages, and what becomes of the one file it names), and a second run
// must change nothing more.

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "image/preview.h"
#include "image/scan_image.h"
#include "tests/collecting_sink.h"
#include "tests/fake_image_file.h"
#include "tests/iso_builder.h"
#include "tests/record_fixtures.h"
#include "tests/zlib_fixtures.h"
#include "util/run_account.h"
#include "util/coding.h"

namespace {

using namespace testfix;

constexpr int32_t kMaxFrequency = 50;
const char kReadError[] = "\nISO image read error. ISO file is bad";

Bytes someRecords() {
  return makeRecords({kRate200, kRate20, kRate100, kRateTenth});
}

// One root file named `name` holding `data`, laid out with block size
// `blockSize`.
struct OneFile {
  IsoBuilder builder;
  Bytes image;
  OneFile(const std::string& name, const Bytes& data, uint32_t blockSize = 2048,
          uint8_t flags = 0)
      : builder(blockSize) {
    builder.addFile(name, data, flags);
    image = builder.build();
  }
  uint64_t record() const { return builder.entry(0).recordOffset; }
};

// Records with no identifier from `from` up to `to`: skipped silently, they
// move the next record where a case wants it.
void fillWithNamelessRecords(Bytes& image, uint64_t from, uint64_t to) {
  std::fill(image.begin() + from, image.begin() + to, 0);
  while (from < to) {
    const uint64_t length = std::min<uint64_t>(to - from, 200);
    image[from] = static_cast<uint8_t>(length);
    from += length;
  }
}

Bytes withBlockSize(Bytes image, uint16_t blockSize) {
  putLittle16(image, 32768 + 128, blockSize);
  return image;
}

Bytes withField32(Bytes image, uint64_t at, uint32_t value) {
  putLittle32(image, at, value);
  return image;
}

// A gzip member with every optional header part.
Bytes memberWithHeaderParts(const Bytes& payload) {
  z_stream s = {};
  deflateInit2(&s, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  static char name[] = "records.bin";
  static char comment[] = "a comment";
  static Bytef extra[] = {'A', 'B', 4, 0, 1, 2, 3, 4};
  gz_header header = {};
  header.extra = extra;
  header.extra_len = sizeof extra;
  header.name = reinterpret_cast<Bytef*>(name);
  header.comment = reinterpret_cast<Bytef*>(comment);
  header.hcrc = 1;
  deflateSetHeader(&s, &header);
  Bytes out(payload.size() + 1024);
  s.next_in = const_cast<Bytef*>(payload.data());
  s.avail_in = static_cast<uInt>(payload.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// The payload of tinyMembers(count): someRecords() over and over, cut into
// 103-byte pieces that each become a member.
constexpr size_t kTinyPiece = 103;

Bytes tinyMembersPayload(size_t count) {
  const Bytes records = someRecords();
  Bytes payload(count * kTinyPiece);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = records[i % records.size()];
  return payload;
}

Bytes tinyMembers(size_t count) {
  const Bytes payload = tinyMembersPayload(count);
  Bytes file;
  for (size_t at = 0; at < payload.size(); at += kTinyPiece) {
    const Bytes member = gzipMember(
        Bytes(payload.begin() + at, payload.begin() + at + kTinyPiece), 1);
    file.insert(file.end(), member.begin(), member.end());
  }
  return file;
}

// The records a run keeps, then a partial one as it was.
Bytes keptOf(const Bytes& records) {
  Bytes kept;
  for (size_t at = 0; at + 1024 <= records.size(); at += 1024) {
    if ((at / 1024) % 4 == 1 || (at / 1024) % 4 == 3) {
      kept.insert(kept.end(), records.begin() + at, records.begin() + at + 1024);
    }
  }
  kept.insert(kept.end(), records.end() - records.size() % 1024,
              records.end());
  return kept;
}

// The directory's own and parent records as Rock Ridge makes them: longer
// than 34 bytes for their system use fields.  A one-byte name that is not
// 0x00 or 0x01 is still a named entry.  The file's record moves to
// kRockRidgeFileRecord bytes into the root.
constexpr uint64_t kRockRidgeFileRecord = 2 * 102;

Bytes rockRidgeRoot(const OneFile& plain) {
  Bytes image = plain.image;
  const uint64_t root = plain.builder.rootOffset();
  const uint32_t rootExtent = static_cast<uint32_t>(root / 2048);
  const Bytes file(image.begin() + plain.record(),
                   image.begin() + plain.record() + image[plain.record()]);
  std::fill(image.begin() + root, image.begin() + root + 2048, 0);
  const Bytes records[] = {
      directoryRecord(std::string(1, '\0'), rootExtent, 2048, 0x02, 102),
      directoryRecord(std::string(1, '\1'), rootExtent, 2048, 0x02, 102),
      file, directoryRecord("B", rootExtent + 1, 5, 0, 36)};
  uint64_t at = root;
  for (const Bytes& r : records) {
    std::copy(r.begin(), r.end(), image.begin() + at);
    at += r.size();
  }
  return image;
}

// What a row's run does to the one file it names; every other byte of the
// image stays as it was.
enum class FileEnd {
  kUntouched,     // not a byte of the image changes
  kThinned,       // the kept records as one member, then zeros; the member's length
  kZeroed,        // its bytes and its recorded length become 0
  kLengthZeroed,  // only its recorded length becomes 0
};

struct Case {
  std::string name;
  Bytes image;
  int result;
  std::string console;
  FileEnd end;
  uint64_t record = 0;  // the named file's directory record
  Bytes kept = {};      // for kThinned: the records left in the file
};

std::string listed(const char* name, size_t size) {
  return "\n" + std::string(name) + " " + std::to_string(size);
}

std::string uncompressError(const char* name) {
  return "\nFile " + std::string(name) + " uncompress error";
}

// The image a row ends with, made from its own few words.
Bytes expectedImage(const Case& c) {
  Bytes image = c.image;
  if (c.end == FileEnd::kUntouched) return image;
  const uint32_t blockSize = loadLittle16(&image[32768 + 128]);
  const uint64_t data = uint64_t{getLittle32(image, c.record + 2)} * blockSize;
  const uint32_t size = getLittle32(image, c.record + 10);
  uint32_t length = 0;
  if (c.end == FileEnd::kThinned) {
    const Bytes member = referenceMember(c.kept);
    std::fill_n(image.begin() + data, size, 0);
    std::copy(member.begin(), member.end(), image.begin() + data);
    length = static_cast<uint32_t>(member.size());
  } else if (c.end == FileEnd::kZeroed) {
    std::fill_n(image.begin() + data, size, 0);
  }
  putLittle32(image, c.record + 10, length);
  putBig32(image, c.record + 14, length);
  return image;
}

std::vector<Case> imageCases() {
  std::vector<Case> all;
  const Bytes good = gzipMember(someRecords(), 1);
  const OneFile plain("DATA.GZ;1", good);
  const std::string readError = kReadError;

  Bytes truncated = plain.image;
  truncated.resize(34815);
  all.push_back({"image shorter than the descriptor", truncated, -1, readError,
                 FileEnd::kUntouched});
  Bytes noDescriptor = plain.image;
  std::fill(noDescriptor.begin() + 32768, noDescriptor.begin() + 34816, 0);
  all.push_back({"descriptor missing", noDescriptor, -1, readError,
                 FileEnd::kUntouched});
  Bytes garbage = plain.image;
  uint32_t x = 12345;
  for (size_t i = 32768; i < 34816; ++i) {
    x = x * 1103515245u + 12345u;
    garbage[i] = static_cast<uint8_t>(x >> 16);
  }
  all.push_back({"descriptor garbage", garbage, -1, readError, FileEnd::kUntouched});
  // Not an ISO 9660 image, however plausible what lies at byte 32768.
  Bytes bootRecord = plain.image;
  bootRecord[32768] = 0;  // a boot record where the primary one belongs
  all.push_back({"boot record at byte 32768", bootRecord, -1, readError,
                 FileEnd::kUntouched});
  Bytes otherSignature = plain.image;
  otherSignature[32768 + 5] = '2';  // "CD002"
  all.push_back({"no CD001 at byte 32768", otherSignature, -1, readError,
                 FileEnd::kUntouched});
  for (uint16_t size : {0, 4096, 65535}) {
    all.push_back({"block size " + std::to_string(size),
                   withBlockSize(plain.image, size), -1, readError,
                   FileEnd::kUntouched});
  }
  // Blocks too small to hold a record: walked, and nothing is listed.
  for (uint16_t size : {1, 33, 34}) {
    all.push_back({"block size " + std::to_string(size),
                   withBlockSize(plain.image, size), 0, "", FileEnd::kUntouched});
  }
  const OneFile small("DATA.GZ;1", good, 512);
  all.push_back({"block size 512", small.image, 0, listed("DATA.GZ;1", good.size()),
                 FileEnd::kThinned, small.record(), keptOf(someRecords())});
  all.push_back({"root extent past the end",
                 withField32(plain.image, 32768 + 158, 0xFFFFFFFFu), -1, readError,
                 FileEnd::kUntouched});
  all.push_back({"root extent just past the end",
                 withField32(plain.image, 32768 + 158,
                             static_cast<uint32_t>(plain.image.size() / 2048)),
                 -1, readError, FileEnd::kUntouched});
  {
    // The image ends with the root block: the file cannot be read, so it
    // keeps its record as it was, and the walk stops at the first block
    // past the end.
    Bytes image = withField32(plain.image, 32768 + 166, 0xFFFFFFFFu);
    image.resize(plain.builder.rootOffset() + 2048);
    all.push_back({"root length past the end", image, -1,
                   listed("DATA.GZ;1", good.size()) + kReadError + kReadError,
                   FileEnd::kUntouched});
  }

  for (uint8_t length = 1; length <= 33; length += 8) {
    Bytes image = plain.image;
    image[plain.record()] = length;  // a short record where DATA.GZ was
    all.push_back({"record of length " + std::to_string(length), image, 0, "",
                   FileEnd::kUntouched});
  }
  {
    Bytes image = plain.image;
    const uint32_t extent =
        static_cast<uint32_t>(plain.builder.entry(0).dataOffset / 2048);
    const Bytes crossing = directoryRecord(
        "CROSS.GZ;1", extent, static_cast<uint32_t>(good.size()), 0, 100);
    const uint64_t block = plain.builder.rootOffset();
    fillWithNamelessRecords(image, block + 68, block + 2000);
    std::copy(crossing.begin(), crossing.begin() + 48, image.begin() + block + 2000);
    // Its identifier is whole before the block end, so it is listed and
    // rewritten as usual.
    all.push_back({"record crossing the block end", image, 0,
                   listed("CROSS.GZ;1", good.size()), FileEnd::kThinned,
                   block + 2000, keptOf(someRecords())});
  }
  for (uint8_t n : {0, 255}) {
    Bytes image = plain.image;
    const uint64_t block = plain.builder.rootOffset();
    fillWithNamelessRecords(image, block + 68, block + 2013);
    const Bytes last = directoryRecord("Q.", 0, 0, 0, 40);
    std::copy(last.begin(), last.begin() + 35, image.begin() + block + 2013);
    image[block + 2013 + 32] = n;
    all.push_back({"identifier length " + std::to_string(n) + " at the block end",
                   image, 0, n == 0 ? "" : "\nQ. 0", FileEnd::kUntouched});
  }
  // A file that cannot be read keeps its length: its bytes are still there.
  all.push_back({"file extent past the end",
                 withField32(plain.image, plain.record() + 2, 0x7FFFFFFF), 0,
                 listed("DATA.GZ;1", good.size()) + kReadError,
                 FileEnd::kUntouched});
  {
    Bytes image = withField32(plain.image, plain.record() + 2, 16);
    putLittle32(image, plain.record() + 10, 2048);
    all.push_back({"file over the descriptor", image, 0,
                   listed("DATA.GZ;1", 2048) + uncompressError("DATA.GZ;1"),
                   FileEnd::kZeroed, plain.record()});
  }
  {
    // The zeros land on the directory block, and then the walk writes its
    // own copy of the block back over them.
    Bytes image = withField32(plain.image, plain.record() + 2,
                              static_cast<uint32_t>(plain.builder.rootOffset() / 2048));
    putLittle32(image, plain.record() + 10, 2048);
    all.push_back({"file over its own directory", image, 0,
                   listed("DATA.GZ;1", 2048) + uncompressError("DATA.GZ;1"),
                   FileEnd::kLengthZeroed, plain.record()});
  }
  all.push_back({"directory named like a data file",
                 OneFile("ARCHIVE.GZ", good, 2048, 0x02).image, 0,
                 listed("ARCHIVE.GZ", good.size()), FileEnd::kUntouched});
  // What an erase leaves: nothing to thin, and nothing a rerun should
  // call damaged.
  all.push_back({"file of 0 bytes", OneFile("TINY.GZ;1", Bytes()).image, 0,
                 listed("TINY.GZ;1", 0) +
                     "\nFile TINY.GZ;1 is empty, left unchanged",
                 FileEnd::kUntouched});
  for (size_t size : {1, 3, 4}) {
    const OneFile tiny("TINY.GZ;1", Bytes(good.begin(), good.begin() + size));
    all.push_back({"file of " + std::to_string(size) + " bytes", tiny.image, 0,
                   listed("TINY.GZ;1", size) + uncompressError("TINY.GZ;1"),
                   FileEnd::kZeroed, tiny.record()});
  }
  const Bytes records = someRecords();
  const Bytes withParts = memberWithHeaderParts(records);
  const OneFile parts("HDR.GZ;1", withParts);
  all.push_back({"header with extra, name, comment and crc", parts.image, 0,
                 listed("HDR.GZ;1", withParts.size()), FileEnd::kThinned,
                 parts.record(), keptOf(records)});
  const Bytes withDictionary = zlibStreamWithDictionary(records, "abc");
  const OneFile dictionary("DICT.GZ;1", withDictionary);
  all.push_back({"zlib stream with a preset dictionary", dictionary.image, 0,
                 listed("DICT.GZ;1", withDictionary.size()) +
                     uncompressError("DICT.GZ;1"),
                 FileEnd::kZeroed, dictionary.record()});
  const Bytes tiny = tinyMembers(10000);
  const OneFile many("MANY.GZ;1", tiny);
  all.push_back({"10,000 tiny members", many.image, 0,
                 listed("MANY.GZ;1", tiny.size()), FileEnd::kThinned,
                 many.record(), keptOf(tinyMembersPayload(10000))});
  Bytes ragged = records;
  ragged.resize(ragged.size() + 333, 0x66);
  const Bytes raggedFile = gzipMember(ragged, 1);
  const OneFile rag("RAG.GZ;1", raggedFile);
  all.push_back({"payload not a multiple of 1024", rag.image, 0,
                 listed("RAG.GZ;1", raggedFile.size()), FileEnd::kThinned,
                 rag.record(), keptOf(ragged)});
  // Whatever follows the whole members but zeros is kept with the file.
  Bytes damaged = gzipMember(records, 1);
  damaged[damaged.size() - 6] ^= 1;  // its check value
  const Bytes cut(good.begin(), good.end() - 20);
  const struct {
    const char* what;
    Bytes after;
  } afters[] = {
      {"a damaged second member", damaged},
      {"a cut-short second member", cut},
      {"text after the member", {'a', 'p', 'p', 'e', 'n', 'd', '\n'}},
  };
  for (const auto& a : afters) {
    const Bytes data = concat({good, a.after});
    all.push_back({a.what, OneFile("TAIL.GZ;1", data).image, 0,
                   listed("TAIL.GZ;1", data.size()) +
                       "\nFile TAIL.GZ;1 has data after byte " +
                       std::to_string(good.size()) +
                       " that does not uncompress, left unchanged",
                   FileEnd::kUntouched});
  }
  const Bytes padded = concat({good, Bytes(1500, 0)});
  const OneFile zeros("PAD.GZ;1", padded);
  all.push_back({"zeros after the member", zeros.image, 0,
                 listed("PAD.GZ;1", padded.size()), FileEnd::kThinned,
                 zeros.record(), keptOf(someRecords())});
  all.push_back({"Rock Ridge self and parent records", rockRidgeRoot(plain), 0,
                 listed("DATA.GZ;1", good.size()) + listed("B", 5),
                 FileEnd::kThinned,
                 plain.builder.rootOffset() + kRockRidgeFileRecord,
                 keptOf(someRecords())});
  for (bool acrossBlocks : {false, true}) {
    // Two sections of one file, then a file of its own, which is rewritten.
    const size_t half = good.size() / 2;
    const Bytes first(good.begin(), good.begin() + half);
    const Bytes second(good.begin() + half, good.end());
    IsoBuilder builder(2048, 2);
    builder.addFile("big.gz;1", first, 0x80);
    if (acrossBlocks) builder.nextRootBlock();
    builder.addFile("big.gz;1", second);
    builder.addFile("AFTER.GZ;1", good);
    const std::string spans =
        "\nFile BIG.GZ;1 spans several extents, left unchanged";
    all.push_back({std::string("file in two sections") +
                       (acrossBlocks ? " across a block end" : ""),
                   builder.build(), 0,
                   listed("big.gz;1", first.size()) + spans +
                       listed("big.gz;1", second.size()) + spans +
                       listed("AFTER.GZ;1", good.size()),
                   FileEnd::kThinned, builder.entry(2).recordOffset,
                   keptOf(someRecords())});
  }
  {
    IsoBuilder builder;
    builder.addFile("A.GZ;1", good, 0x80);
    builder.addFile("B.GZ;1", good);
    all.push_back({"flagged section followed by another name", builder.build(),
                   0,
                   listed("A.GZ;1", good.size()) +
                       "\nFile A.GZ;1 spans several extents, left unchanged" +
                       listed("B.GZ;1", good.size()),
                   FileEnd::kThinned, builder.entry(1).recordOffset,
                   keptOf(someRecords())});
  }
  return all;
}

struct ScanResult {
  int result;
  Bytes image;
  std::string console;
  std::vector<MessageKind> kinds;
  std::vector<std::string> reasons;
  std::shared_ptr<RunProgress> progress;
  std::shared_ptr<RunAccount> account;
};

// How many of the console's lines end with `ending`.
size_t linesEndingWith(const std::string& console, const std::string& ending) {
  size_t count = 0;
  for (size_t at = console.find(ending); at != std::string::npos;
       at = console.find(ending, at + 1)) {
    const size_t end = at + ending.size();
    count += end == console.size() || console[end] == '\n';
  }
  return count;
}

// The summary a run shows counts what its messages say of each file, and
// a walk that reached its end has done all it counted to do.
void expectSummaryOfMessages(const ScanResult& run) {
  const RunProgress& progress = *run.progress;
  const std::string& console = run.console;
  EXPECT_EQ(progress.fate(FileFate::kErased),
            linesEndingWith(console, " uncompress error") +
                linesEndingWith(console, " recompress error"));
  EXPECT_EQ(progress.fate(FileFate::kDamagedKept),
            linesEndingWith(console, " uncompress error, left unchanged"));
  EXPECT_EQ(progress.fate(FileFate::kNothingToDrop),
            linesEndingWith(console, " has nothing to drop, left unchanged"));
  EXPECT_EQ(progress.fate(FileFate::kDoesNotFit),
            linesEndingWith(console,
                            " does not fit after recompression, left unchanged"));
  EXPECT_EQ(progress.fate(FileFate::kEmpty),
            linesEndingWith(console, " is empty, left unchanged"));
  EXPECT_EQ(progress.fate(FileFate::kNoMemory),
            linesEndingWith(console,
                            " is too large for the memory available, left "
                            "unchanged"));
  uint64_t files = 0;
  for (uint64_t n : progress.fates) files += n;
  EXPECT_EQ(files, progress.filesDone.load());
  if (run.result == 0) {
    EXPECT_EQ(progress.filesDone.load(), progress.filesTotal.load());
    EXPECT_EQ(progress.credited(), progress.bytesTotal.load());
    EXPECT_EQ(progress.bytesBefore, progress.bytesTotal.load());
  } else {
    EXPECT_LE(progress.filesDone.load(), progress.filesTotal.load());
  }
  EXPECT_LE(progress.bytesAfter, progress.bytesBefore);
}

// Each read error comes with one reason, which says what could not be read
// or what in the descriptor the walk cannot use.  Names a run leaves say
// so beside them.
void expectReasonPerReadError(const std::string& console,
                              const std::vector<std::string>& all) {
  std::vector<std::string> reasons;
  for (const std::string& reason : all) {
    const std::string left = ": left as it is";
    if (reason.size() < left.size() ||
        reason.compare(reason.size() - left.size(), left.size(), left) != 0) {
      reasons.push_back(reason);
    }
  }
  size_t errors = 0;
  for (size_t at = console.find(kReadError); at != std::string::npos;
       at = console.find(kReadError, at + 1)) {
    ++errors;
  }
  EXPECT_EQ(reasons.size(), errors) << console << ::testing::PrintToString(reasons);
  for (const std::string& reason : reasons) {
    EXPECT_TRUE(reason.find("could not be read") != std::string::npos ||
                reason.rfind("the volume descriptor gives a block size", 0) == 0 ||
                reason == "not an ISO 9660 image: no primary volume "
                          "descriptor at byte 32768")
        << reason;
  }
}

ScanResult runOn(const Bytes& image, int workers, bool keepDamaged = false) {
  FakeImageFile file(image);
  file.mayGrow = true;
  WorkerBuffers buffers;
  CollectingSink sink;
  JobOptions options;
  options.workers = workers;
  options.keepDamaged = keepDamaged;
  auto progress = std::make_shared<RunProgress>();
  options.progress = progress.get();
  auto account = std::make_shared<RunAccount>();
  options.account = account.get();
  const int result =
      scanImageFile(file, kMaxFrequency, buffers, sink, options);
  return {result,       file.bytes, sink.console(), sink.kinds,
          sink.reasons, progress,   account};
}

// How many files the console's lines that end with `ending` name, one
// after another: a file of several sections is named once per section.
size_t filesOf(const std::string& console, const std::string& ending) {
  std::vector<std::string> named;
  for (size_t at = console.find(ending); at != std::string::npos;
       at = console.find(ending, at + 1)) {
    const size_t start = console.rfind("\nFile ", at) + 6;
    named.push_back(console.substr(start, at - start));
  }
  size_t files = 0;
  for (size_t i = 0; i < named.size(); ++i) {
    files += i + 1 == named.size() || named[i + 1] != named[i];
  }
  return files;
}

size_t accountsOf(const RunAccount& account, FileOutcome outcome) {
  return static_cast<size_t>(
      std::count_if(account.files.begin(), account.files.end(),
                    [outcome](const FileAccount& f) {
                      return f.outcome == outcome;
                    }));
}

// The report's account of each file is what its message says, one
// outcome per kind of message; the files without one were thinned.
void expectAccountOfMessages(const ScanResult& run) {
  const RunAccount& account = *run.account;
  const std::string& console = run.console;
  const struct {
    FileOutcome outcome;
    size_t lines;
  } rows[] = {
      {FileOutcome::kErased, linesEndingWith(console, " uncompress error") +
                                 linesEndingWith(console, " recompress error")},
      {FileOutcome::kKeptDamaged,
       linesEndingWith(console, " uncompress error, left unchanged")},
      {FileOutcome::kNothingToDrop,
       linesEndingWith(console, " has nothing to drop, left unchanged")},
      {FileOutcome::kDoesNotFit,
       linesEndingWith(console,
                       " does not fit after recompression, left unchanged")},
      {FileOutcome::kTooLarge,
       linesEndingWith(console, " is too large for the memory available, "
                                "left unchanged")},
      // The run says it of each section; the account names the file once.
      {FileOutcome::kSeveralExtents,
       filesOf(console, " spans several extents, left unchanged")},
      {FileOutcome::kEmpty,
       linesEndingWith(console, " is empty, left unchanged")},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(accountsOf(account, row.outcome), row.lines)
        << static_cast<int>(row.outcome);
  }
  for (const FileAccount& file : account.files) {
    SCOPED_TRACE(file.name);
    const std::string listed = "\n" + file.name + " ";
    if (file.outcome == FileOutcome::kSeveralExtents) {
      EXPECT_NE(console.find(listed), std::string::npos);
      continue;
    }
    EXPECT_NE(console.find(listed + std::to_string(file.oldLength)),
              std::string::npos);
    EXPECT_LE(file.newLength, file.oldLength);
    if (file.outcome == FileOutcome::kErased) {
      EXPECT_EQ(file.newLength, 0u);
    }
    if (file.outcome == FileOutcome::kThinned) {
      EXPECT_TRUE(file.sieved);
      EXPECT_LE(file.recordsUndecodable, file.recordsKept);
    }
  }
}

TEST(BadInput, EachImageEndsAsItsRowSays) {
  for (const Case& c : imageCases()) {
    for (int workers : {1, 4}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(workers) +
                   " workers");
      const ScanResult real = runOn(c.image, workers);
      EXPECT_EQ(real.result, c.result);
      EXPECT_EQ(real.console, c.console);
      EXPECT_TRUE(real.image == expectedImage(c)) << "image differs";
      EXPECT_TRUE(runOn(real.image, workers).image == real.image)
          << "second run changed it";
      expectReasonPerReadError(real.console, real.reasons);
      expectSummaryOfMessages(real);
      expectAccountOfMessages(real);
    }
  }
}

struct LastFile : PreviewListener {
  void filePreviewed(const FilePreview& file) override { last = file; }
  FilePreview last;
};

struct PreviewResult {
  int result;
  std::string console;
  std::vector<std::string> reasons;
  int writes;
  bool imageChanged;
  FilePreview last;
};

// A preview of `image` on a file that refuses every write.
PreviewResult previewOn(const Bytes& image, int workers,
                        bool keepDamaged = false) {
  FakeImageFile file(image);
  file.faults.writesAllowed = 0;
  WorkerBuffers buffers;
  CollectingSink sink;
  LastFile files;
  JobOptions options;
  options.workers = workers;
  options.keepDamaged = keepDamaged;
  const int result =
      previewImageFile(file, kMaxFrequency, buffers, sink, files, options);
  return {result,      sink.console(),        sink.reasons,
          file.writes, file.bytes != image, files.last};
}

// Kept damaged: each row whose file does not expand leaves the image as it
// was, over a descriptor or its own directory too, and says so; it still
// counts as a file left unthinned by an error.  The preview shows the same.
TEST(BadInput, DamagedFilesKeptAsTheyWere) {
  const std::string erased = " uncompress error";
  const std::string kept = " uncompress error, left unchanged";
  int rows = 0;
  for (const Case& c : imageCases()) {
    if (c.console.find(erased) == std::string::npos) continue;
    ++rows;
    std::string console = c.console;
    for (size_t at = console.find(erased); at != std::string::npos;
         at = console.find(erased, at + kept.size())) {
      console.replace(at, erased.size(), kept);
    }
    for (int workers : {1, 4}) {
      SCOPED_TRACE(c.name + ", " + std::to_string(workers) + " workers");
      const ScanResult real = runOn(c.image, workers, true);
      EXPECT_EQ(real.result, c.result);
      EXPECT_EQ(real.console, console);
      EXPECT_TRUE(real.image == c.image) << "image changed";
      EXPECT_NE(std::find(real.kinds.begin(), real.kinds.end(),
                          MessageKind::kFileFailed),
                real.kinds.end());
      expectSummaryOfMessages(real);
      EXPECT_GE(real.progress->fate(FileFate::kDamagedKept), 1u);

      const PreviewResult preview = previewOn(c.image, workers, true);
      EXPECT_EQ(preview.result, c.result);
      EXPECT_EQ(preview.console, console);
      EXPECT_TRUE(preview.last.damagedKept);
    }
  }
  EXPECT_GE(rows, 6);
}

// The preview reads each image as the run does and shows the same
// messages; it counts the records the run keeps, and writes nothing.
TEST(BadInput, PreviewShowsEachRowsMessagesAndWritesNothing) {
  for (const Case& c : imageCases()) {
    for (int workers : {1, 3}) {
      SCOPED_TRACE(c.name + ", workers " + std::to_string(workers));
      const PreviewResult preview = previewOn(c.image, workers);
      EXPECT_EQ(preview.result, c.result);
      EXPECT_EQ(preview.console, c.console);
      expectReasonPerReadError(preview.console, preview.reasons);
      EXPECT_EQ(preview.writes, 0);
      EXPECT_FALSE(preview.imageChanged) << "image changed";
      if (c.end == FileEnd::kThinned) {
        EXPECT_EQ(preview.last.tally.bytesAfter, c.kept.size());
      }
    }
  }
}

// An image in a file that nobody may write, root included: root opens
// files whatever their mode says, and only the immutable flag stops it.
// Removed again when the holder goes.
class ImmutableImageFile {
 public:
  ImmutableImageFile(const std::string& name, const Bytes& image)
      : path_(::testing::TempDir() + "/" + name + "_" +
              std::to_string(getpid()) + ".iso") {
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), image.size());
    const std::string lock = "chattr +i '" + path_ + "' 2>/dev/null";
    locked_ = std::system(lock.c_str()) == 0;
  }
  ~ImmutableImageFile() {
    if (locked_) std::system(("chattr -i '" + path_ + "'").c_str());
    std::remove(path_.c_str());
  }

  // False where the file system has no immutable flag.
  bool locked() const { return locked_; }
  const char* path() const { return path_.c_str(); }
  Bytes contents() const {
    std::ifstream in(path_, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
  }

 private:
  std::string path_;
  bool locked_ = false;
};

// Opened to read only, an image that cannot be written can be previewed.
TEST(BadInput, ReadOnlyImageCanBePreviewed) {
  const Bytes data = gzipMember(someRecords(), 1);
  const ImmutableImageFile file("readonly_preview",
                                OneFile("DATA.GZ;1", data).image);
  if (!file.locked()) GTEST_SKIP() << "the file system here has no immutable flag";
  CollectingSink sink;
  LastFile files;
  const int result = previewImage(file.path(), kMaxFrequency, sink, files);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(sink.console(), listed("DATA.GZ;1", data.size()));
  EXPECT_EQ(files.last.tally.bytesAfter, keptOf(someRecords()).size());
}

TEST(BadInput, ReadOnlyImageCannotBeOpened) {
  const Bytes image = OneFile("DATA.GZ;1", gzipMember(someRecords(), 1)).image;
  const ImmutableImageFile file("readonly", image);
  if (!file.locked()) GTEST_SKIP() << "the file system here has no immutable flag";
  CollectingSink sink;
  const int result = scanImage(file.path(), kMaxFrequency, sink);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(sink.console(), "\nCan not open ISO image");
  EXPECT_TRUE(file.contents() == image);
}

}  // namespace
