// Damaged and hostile images: each is run through the real walk and must
// end exactly as the model says, with the promises about what may change.

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "image/scan_image.h"
#include "tests/fake_image_file.h"
#include "tests/image_model.h"
#include "tests/iso_builder.h"
#include "tests/record_fixtures.h"
#include "tests/zlib_fixtures.h"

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

Bytes tinyMembers(size_t count) {
  const Bytes records = someRecords();
  Bytes file;
  const size_t piece = 103;
  for (size_t i = 0; i < count; ++i) {
    Bytes part;
    for (size_t j = 0; j < piece; ++j) {
      part.push_back(records[(i * piece + j) % records.size()]);
    }
    const Bytes member = gzipMember(part, 1);
    file.insert(file.end(), member.begin(), member.end());
  }
  return file;
}

struct Case {
  std::string name;
  Bytes image;
  const char* console;  // exact, where the case pins it down
};

std::vector<Case> cases() {
  std::vector<Case> all;
  const Bytes records = someRecords();
  const Bytes good = gzipMember(records, 1);
  const OneFile plain("DATA.GZ;1", good);

  Bytes truncated = plain.image;
  truncated.resize(34815);
  all.push_back({"image shorter than the descriptor", truncated, kReadError});
  Bytes noDescriptor = plain.image;
  std::fill(noDescriptor.begin() + 32768, noDescriptor.begin() + 34816, 0);
  all.push_back({"descriptor missing", noDescriptor, kReadError});
  Bytes garbage = plain.image;
  uint32_t x = 12345;
  for (size_t i = 32768; i < 34816; ++i) {
    x = x * 1103515245u + 12345u;
    garbage[i] = static_cast<uint8_t>(x >> 16);
  }
  all.push_back({"descriptor garbage", garbage, nullptr});
  for (uint16_t size : {0, 4096, 65535}) {
    all.push_back({"block size " + std::to_string(size),
                   withBlockSize(plain.image, size), kReadError});
  }
  for (uint16_t size : {1, 33, 34}) {
    all.push_back({"block size " + std::to_string(size),
                   withBlockSize(plain.image, size), ""});
  }
  const OneFile small("DATA.GZ;1", good, 512);
  all.push_back({"block size 512", small.image, nullptr});
  all.push_back({"root extent past the end",
                 withField32(plain.image, 32768 + 158, 0xFFFFFFFFu), kReadError});
  all.push_back({"root length past the end",
                 withField32(plain.image, 32768 + 166, 0xFFFFFFFFu), nullptr});
  all.push_back({"root extent just past the end",
                 withField32(plain.image, 32768 + 158,
                             static_cast<uint32_t>(plain.image.size() / 2048)),
                 kReadError});

  for (uint8_t length = 1; length <= 33; length += 8) {
    Bytes image = plain.image;
    image[plain.record()] = length;  // a short record where DATA.GZ was
    all.push_back({"record of length " + std::to_string(length), image, nullptr});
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
    all.push_back({"record crossing the block end", image, nullptr});
  }
  for (uint8_t n : {0, 255}) {
    Bytes image = plain.image;
    const uint64_t block = plain.builder.rootOffset();
    fillWithNamelessRecords(image, block + 68, block + 2013);
    const Bytes last = directoryRecord("Q.", 0, 0, 0, 40);
    std::copy(last.begin(), last.begin() + 35, image.begin() + block + 2013);
    image[block + 2013 + 32] = n;
    all.push_back({"identifier length " + std::to_string(n) + " at the block end",
                   image, n == 0 ? "" : "\nQ. 0"});
  }
  all.push_back({"file extent past the end",
                 withField32(plain.image, plain.record() + 2, 0x7FFFFFFF),
                 nullptr});
  {
    Bytes image = withField32(plain.image, plain.record() + 2, 16);
    putLittle32(image, plain.record() + 10, 2048);
    all.push_back({"file over the descriptor", image,
                   "\nDATA.GZ;1 2048\nFile DATA.GZ;1 uncompress error"});
  }
  {
    Bytes image = withField32(plain.image, plain.record() + 2,
                              static_cast<uint32_t>(plain.builder.rootOffset() / 2048));
    putLittle32(image, plain.record() + 10, 2048);
    all.push_back({"file over its own directory", image,
                   "\nDATA.GZ;1 2048\nFile DATA.GZ;1 uncompress error"});
  }
  all.push_back({"directory named like a data file",
                 OneFile("ARCHIVE.GZ", good, 2048, 0x02).image, nullptr});
  for (size_t size : {0, 1, 3, 4}) {
    all.push_back({"file of " + std::to_string(size) + " bytes",
                   OneFile("TINY.GZ;1", Bytes(good.begin(), good.begin() + size)).image,
                   nullptr});
  }
  all.push_back({"header with extra, name, comment and crc",
                 OneFile("HDR.GZ;1", memberWithHeaderParts(records)).image, nullptr});
  all.push_back({"zlib stream with a preset dictionary",
                 OneFile("DICT.GZ;1", zlibStreamWithDictionary(records, "abc")).image,
                 nullptr});
  all.push_back({"10,000 tiny members", OneFile("MANY.GZ;1", tinyMembers(10000)).image,
                 nullptr});
  Bytes ragged = records;
  ragged.resize(ragged.size() + 333, 0x66);
  all.push_back({"payload not a multiple of 1024",
                 OneFile("RAG.GZ;1", gzipMember(ragged, 1)).image, nullptr});
  return all;
}

struct ScanResult {
  int result;
  Bytes image;
  std::string console;
};

ScanResult runOn(const Bytes& image, int workers = 1) {
  FakeImageFile file(image);
  file.mayGrow = true;
  RewriteBuffers buffers;
  WalkOptions options;
  options.workers = workers;
  ::testing::internal::CaptureStdout();
  const int result = scanImageFile(file, kMaxFrequency, buffers, options);
  return {result, file.bytes, ::testing::internal::GetCapturedStdout()};
}

TEST(BadInput, EachImageEndsAsTheRulesSay) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const ScanResult real = runOn(c.image);
    const ModelRun model = modelRun(c.image, kMaxFrequency);
    EXPECT_EQ(real.result, model.result);
    EXPECT_EQ(real.console, model.console);
    EXPECT_TRUE(real.image == model.image) << "image differs from the model";
    if (c.console != nullptr) {
      EXPECT_EQ(real.console, c.console);
    }
    const ScanResult parallel = runOn(c.image, 4);
    EXPECT_EQ(parallel.result, real.result);
    EXPECT_EQ(parallel.console, real.console);
    EXPECT_TRUE(parallel.image == real.image) << "4 workers differ from 1";
    if (modelIsTangled(c.image)) continue;
    EXPECT_EQ(checkOutcomes(c.image, real.image, kMaxFrequency), "");
    EXPECT_TRUE(runOn(real.image).image == real.image) << "second run changed it";
  }
}

TEST(BadInput, TinyFilesAreZeroedAndRecordedEmpty) {
  const Bytes good = gzipMember(someRecords(), 1);
  for (size_t size : {0, 1, 3, 4}) {
    SCOPED_TRACE(size);
    const OneFile one("TINY.GZ;1", Bytes(good.begin(), good.begin() + size));
    const ScanResult real = runOn(one.image);
    EXPECT_EQ(real.console, "\nTINY.GZ;1 " + std::to_string(size) +
                                "\nFile TINY.GZ;1 uncompress error");
    EXPECT_EQ(getLittle32(real.image, one.record() + 10), 0u);
  }
}

TEST(BadInput, ReadOnlyImageCannotBeOpened) {
  const std::string path = ::testing::TempDir() + "/readonly_" +
                           std::to_string(getpid()) + ".iso";
  const Bytes image = OneFile("DATA.GZ;1", gzipMember(someRecords(), 1)).image;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), image.size());
  // Root opens files whatever their mode says; only the immutable flag stops
  // it.
  const std::string lock = "chattr +i '" + path + "' 2>/dev/null";
  if (std::system(lock.c_str()) != 0) {
    std::remove(path.c_str());
    GTEST_SKIP() << "the file system here has no immutable flag";
  }
  ::testing::internal::CaptureStdout();
  const int result = scanImage(path.c_str(), kMaxFrequency);
  const std::string console = ::testing::internal::GetCapturedStdout();
  std::system(("chattr -i '" + path + "'").c_str());
  std::ifstream in(path, std::ios::binary);
  const Bytes after((std::istreambuf_iterator<char>(in)), {});
  std::remove(path.c_str());
  EXPECT_EQ(result, -1);
  EXPECT_EQ(console, "\nCan not open ISO image");
  EXPECT_TRUE(after == image);
}

}  // namespace
