// With one worker, the order of every read and write of the image, and of
// every message between them, is part of what a crash leaves behind: a
// process stopped after any write must have logged exactly what came before
// it, and a listing line shows before its file is read.  This test holds
// that order fixed for the run, and the order of the reads and of the
// messages for the preview, over the image fuzzer's corpus and crash
// reproducers and a few built images, against tests/io_sequences.txt.  Set
// SIEVEDISC_WRITE_IO_SEQUENCES=1 to write that file anew from the walk as it is
// (only for a change that is meant to move a read or a write).

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "image/preview.h"
#include "image/scan_image.h"
#include "tests/fake_image_file.h"
#include "tests/iso_builder.h"
#include "tests/record_fixtures.h"
#include "tests/zlib_fixtures.h"

namespace {

using namespace testfix;

// Every read, write and message in one order; and the reads and writes
// apart from the messages and writes.
class Trace {
 public:
  void read(const std::string& line) {
    all_.push_back(line);
    io_.push_back(line);
  }
  void write(const std::string& line) {
    all_.push_back(line);
    io_.push_back(line);
    seen_.push_back(line);
  }
  void message(const std::string& line) {
    all_.push_back(line);
    seen_.push_back(line);
  }
  std::string wholeDigest() const { return digestOf(all_); }
  std::string splitDigest() const {
    return digestOf(io_) + "+" + digestOf(seen_);
  }

 private:
  // A 64-bit FNV-1a digest of the lines and how many there are.
  static std::string digestOf(const std::vector<std::string>& lines) {
    uint64_t hash = 14695981039346656037ull;
    for (const std::string& line : lines) {
      for (unsigned char c : line + "\n") {
        hash ^= c;
        hash *= 1099511628211ull;
      }
    }
    char text[40];
    std::snprintf(text, sizeof text, "%016llx/%zu",
                  static_cast<unsigned long long>(hash), lines.size());
    return text;
  }

  std::vector<std::string> all_;
  std::vector<std::string> io_;
  std::vector<std::string> seen_;
};

class TracedImage : public ImageFile {
 public:
  TracedImage(Bytes bytes, Trace& trace)
      : file_(std::move(bytes)), trace_(trace) {
    file_.mayGrow = true;
  }
  uint64_t readAt(uint64_t offset, void* data, uint64_t length) override {
    const uint64_t n = file_.readAt(offset, data, length);
    trace_.read("R " + std::to_string(offset) + " " + std::to_string(length) +
                " " + std::to_string(n));
    return n;
  }
  uint64_t writeAt(uint64_t offset, const void* data,
                   uint64_t length) override {
    const uint64_t n = file_.writeAt(offset, data, length);
    trace_.write("W " + std::to_string(offset) + " " + std::to_string(length) +
                 " " + std::to_string(n));
    return n;
  }

 private:
  FakeImageFile file_;
  Trace& trace_;
};

class TracedSink : public MessageSink, public PreviewListener {
 public:
  explicit TracedSink(Trace& trace) : trace_(trace) {}
  void report(MessageKind kind, const std::string& text) override {
    // Reasons are for the user at hand, beside the console's lines; the
    // pinned order is that of the console, the log and the image.
    if (kind == MessageKind::kReason) return;
    trace_.message("M " + std::to_string(static_cast<int>(kind)) + " " + text);
  }
  void filePreviewed(const FilePreview& file) override {
    trace_.message("P " + file.name + " " +
                   std::to_string(static_cast<int>(file.expansion)) + " " +
                   std::to_string(file.tally.kept) + " " +
                   std::to_string(file.tally.dropped));
  }

 private:
  Trace& trace_;
};

// Runs walk(file, buffers, sink, options) with one worker on a traced
// copy of `image`, its result closing the trace.
template <typename Walk>
Trace traceOneWorker(const Bytes& image, Walk walk) {
  Trace trace;
  TracedImage file(image, trace);
  TracedSink sink(trace);
  WorkerBuffers buffers;
  JobOptions options;
  options.workers = 1;
  trace.message("= " + std::to_string(walk(file, buffers, sink, options)));
  return trace;
}

std::string runDigest(const Bytes& image, int32_t maxFrequency) {
  return traceOneWorker(image,
                        [&](ImageFile& file, WorkerBuffers& buffers,
                            TracedSink& sink, const JobOptions& options) {
                          return scanImageFile(file, maxFrequency, buffers,
                                               sink, options);
                        })
      .wholeDigest();
}

std::string previewDigest(const Bytes& image, int32_t maxFrequency) {
  // A preview may read a file before or after its listing line: it writes
  // and logs nothing, so no crash can tell.
  return traceOneWorker(image,
                        [&](ImageFile& file, WorkerBuffers& buffers,
                            TracedSink& sink, const JobOptions& options) {
                          return previewImageFile(file, maxFrequency, buffers,
                                                  sink, sink, options);
                        })
      .splitDigest();
}

struct Input {
  std::string name;
  int32_t maxFrequency;
  Bytes image;
};

Bytes readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

void addFolder(const std::string& label, const std::string& folder,
               std::vector<Input>& inputs) {
  DIR* dir = opendir(folder.c_str());
  ASSERT_NE(dir, nullptr) << folder;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const Bytes data = readWhole(folder + "/" + name);
    inputs.push_back({label + "/" + name,
                      fuzzimage::frequencyOf(data.data(), data.size()),
                      fuzzimage::imageOf(data.data(), data.size())});
  }
}

// Images the corpus may not hold: a supplementary tree, files over the
// directory's own blocks, small blocks and many blocks.
void addBuiltImages(std::vector<Input>& inputs) {
  IsoBuilder joliet(2048, 2);
  joliet.addSupplementaryTree();
  joliet.addFile("DATA1.GZ;1",
                 gzipMember(makeRecords({kRate200, kRate20, kRate100}), 1));
  joliet.addFile("BAD.GZ;1", Bytes(700, 0x5C));
  joliet.addFile("README.TXT;1", Bytes(40, 't'));
  joliet.nextRootBlock();
  joliet.addFile("NOFIT.GZ;1", gzipMember(makeRecords({kRate20}), 9));
  inputs.push_back({"built/joliet", 50, joliet.build()});

  IsoBuilder many(512, 6);
  for (int i = 0; i < 24; ++i) {
    if (i % 5 == 4) many.nextRootBlock();
    many.addFile("F" + std::to_string(i) + ".GZ;1",
                 gzipMember(concat({makeRecords({kRate200, kRate20}),
                                    patterned(7, static_cast<uint32_t>(i))}),
                            1));
  }
  inputs.push_back({"built/many-blocks", 50, many.build()});
}

std::vector<Input> allInputs() {
  std::vector<Input> inputs;
  addFolder("corpus", SIEVEDISC_SOURCE_DIR "/fuzz/corpus/image", inputs);
  addFolder("reproducers", SIEVEDISC_SOURCE_DIR "/fuzz/reproducers/image",
            inputs);
  addBuiltImages(inputs);
  return inputs;
}

const char kPinnedPath[] = SIEVEDISC_SOURCE_DIR "/tests/io_sequences.txt";

// name -> "run-digest preview-digest"
std::map<std::string, std::string> readPinned() {
  std::map<std::string, std::string> pinned;
  std::ifstream in(kPinnedPath);
  std::string name, run, preview;
  while (in >> name >> run >> preview) pinned[name] = run + " " + preview;
  return pinned;
}

TEST(IoSequence, OneWorkerReadsWritesAndReportsInThePinnedOrder) {
  const std::vector<Input> inputs = allInputs();
  ASSERT_GT(inputs.size(), 400u);
  std::map<std::string, std::string> now;
  for (const Input& input : inputs) {
    now[input.name] = runDigest(input.image, input.maxFrequency) + " " +
                      previewDigest(input.image, input.maxFrequency);
  }
  const char* write = std::getenv("SIEVEDISC_WRITE_IO_SEQUENCES");
  if (write != nullptr && std::string(write) == "1") {
    std::ofstream out(kPinnedPath);
    for (const auto& [name, digests] : now)
      out << name << " " << digests << "\n";
    GTEST_SKIP() << "wrote " << kPinnedPath;
  }
  const std::map<std::string, std::string> pinned = readPinned();
  ASSERT_EQ(pinned.size(), now.size()) << "inputs differ from " << kPinnedPath;
  for (const auto& [name, digests] : now) {
    const auto found = pinned.find(name);
    ASSERT_NE(found, pinned.end()) << name << " is not pinned";
    EXPECT_EQ(digests, found->second) << name;
  }
}

}  // namespace
