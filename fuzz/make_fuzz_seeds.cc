// Writes starting inputs for the fuzz targets into a directory:
// image/, gunzip/ and record_header/ below it.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "tests/iso_builder.h"
#include "tests/record_fixtures.h"
#include "tests/zlib_fixtures.h"

namespace {

using namespace testfix;

// An existing file of that name is replaced, so a repeated run overwrites its seeds. The directory
// must already exist, since ofstream creates none.
void save(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Bytes records() { return makeRecords({kRate200, kRate20, kRate100, kRateTenth}); }

void imageSeeds(const std::string& dir) {
  const Bytes good = gzipMember(records(), 1);
  // Counts on across the block sizes: three sizes by four frequencies give builder_0 to
  // builder_11.
  int n = 0;
  for (uint32_t blockSize : {2048u, 512u, 1024u}) {
    IsoBuilder builder(blockSize, 2);
    builder.addFile("DATA01.GZ;1", good);
    // A .gz name on bytes that lack the gzip magic 1f 8b.
    builder.addFile("bad.gz;1", Bytes(300, 0x42));
    builder.addFile("README.TXT;1", Bytes(20, 'r'));
    builder.nextRootBlock();
    builder.addFile("MULTI.GZ;1",
                    concat({gzipMember(makeRecords({kRate20}), 1),
                            zlibStream(makeRecords({kRate200}))}));
    builder.addFile("NOFIT.GZ;1", gzipMember(makeRecords({kRateTenth}), 9));
    builder.addFile("SUB.GZ", Bytes(blockSize, 0), 0x02);
    // The negative value survives the trip: inputOf stores it as uint32_t and frequencyOf casts it
    // back.
    for (int32_t frequency : {50, 0, -300, 1000}) {
      save(dir + "/builder_" + std::to_string(n++),
           fuzzimage::inputOf(frequency, builder.build()));
    }
  }
  IsoBuilder tiny;
  // Three bytes end inside the fixed ten-byte gzip header.
  tiny.addFile("T.GZ;1", Bytes(good.begin(), good.begin() + 3));
  save(dir + "/tiny", fuzzimage::inputOf(20, tiny.build()));
}

void gunzipSeeds(const std::string& dir) {
  const Bytes payload = records();
  // Little-endian, as roomOf in the gunzip fuzzer reads it: 0x01 << 16 is 65536, and below 0x08 <<
  // 8 is 2048.
  const Bytes room = {0x00, 0x00, 0x01};  // 64 KiB
  const Bytes smallRoom = {0x00, 0x08, 0x00};  // 2 KiB
  const std::vector<Bytes> inputs = {
      gzipMember(payload, 1),
      concat({gzipMember(payload, 9), zlibStream(payload)}),
      concat({gzipMember(Bytes()), Bytes{1, 2, 3}}),
      referenceMember(payload),
      rawDeflate(payload),
      zlibStreamWithDictionary(payload, "dictionary"),
  };
  int n = 0;
  // Even numbers get the large room and odd ones the small, so six inputs make seed_0 to seed_11.
  for (const Bytes& input : inputs) {
    save(dir + "/seed_" + std::to_string(n++), concat({room, input}));
    save(dir + "/seed_" + std::to_string(n++), concat({smallRoom, input}));
  }
}

void recordSeeds(const std::string& dir) {
  int n = 0;
  for (RecordKind kind : {kRate200, kRate100, kRate40, kRate20, kRateTenth,
                          kRateMinus200, kBadType, RecordKind{3, 22, 2},
                          RecordKind{2, 13, 15}}) {
    save(dir + "/seed_" + std::to_string(n), makeRecord(kind, n + 1));
    // Stepped apart from the call above, which uses n twice in arguments whose evaluation order is
    // unspecified.
    ++n;
  }
}

}  // namespace

// make_fuzz_seeds --sparse FREQ ISO OUT: the image fuzzer's input for an
// image a real producer made, in the sparse form.
int sparseSeed(const char* frequency, const char* iso, const char* out) {
  std::ifstream in(iso, std::ios::binary);
  // Without the extra parentheses this would declare a function instead of reading the file.
  const Bytes image((std::istreambuf_iterator<char>(in)),
                    std::istreambuf_iterator<char>());
  // A file that fails to open also reads as empty and ends here.
  if (image.empty()) {
    std::fprintf(stderr, "make_fuzz_seeds: cannot read %s\n", iso);
    return 1;
  }
  const Bytes input = fuzzimage::sparseInputOf(std::atoi(frequency), image);
  // The fuzzer must read back the image itself, up to the blocks it holds.
  Bytes held = image;
  // Cuts to 2 MiB at most and never pads. The sparse reader rounds up to whole blocks, so an image
  // of 5000 bytes comes back as 6144 and is refused below.
  held.resize(std::min<size_t>(
      held.size(), size_t{fuzzimage::kMaxSparseBlocks} * fuzzimage::kSparseBlock));
  if (fuzzimage::imageOf(input.data(), input.size()) != held) {
    std::fprintf(stderr, "make_fuzz_seeds: %s does not read back\n", iso);
    return 1;
  }
  save(out, input);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--sparse") {
    return sparseSeed(argv[2], argv[3], argv[4]);
  }
  if (argc != 2) {
    std::fprintf(stderr,
                 "usage: make_fuzz_seeds DIR\n"
                 "       make_fuzz_seeds --sparse FREQ ISO OUT\n");
    return 2;
  }
  const std::string dir = argv[1];
  // The empty suffix comes first because create_directory makes one level only: DIR has to exist
  // before its subdirectories. One that is already there is no error.
  for (const char* sub : {"", "/image", "/gunzip", "/record_header"}) {
    std::filesystem::create_directory(dir + sub);
  }
  imageSeeds(dir + "/image");
  gunzipSeeds(dir + "/gunzip");
  recordSeeds(dir + "/record_header");
  return 0;
}
