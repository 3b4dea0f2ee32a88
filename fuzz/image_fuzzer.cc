// The whole walk and rewrite on an in-memory image: the result must be
// what the model says, with several workers and tight memory budgets as
// with one worker, with members made in chunks and by libdeflate too, and
// the preview must show with several workers what it shows with one; on images whose files overlap neither each other nor the
// directory, only the allowed bytes change, each file ends in one of its
// allowed states, and a second run changes nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_image.h"
#include "image/preview.h"
#include "image/scan_image.h"
#include "tests/collecting_sink.h"
#include "tests/fake_image_file.h"
#include "tests/image_model.h"

namespace {

struct WalkRun {
  int result;
  testfix::Bytes image;
  std::string console;
  // Every byte the run wrote it had read before, in the same run: it
  // writes only what it found to change (files, directory blocks, UDF
  // entries, checksum blocks), never bytes it knows nothing of.
  bool wroteOnlyWhatItRead = true;
};

bool writesOnlyWhatWasRead(const testfix::FakeImageFile& file, size_t size) {
  std::vector<bool> read(size, false);
  for (const testfix::FakeImageFile::Access& a : file.accesses) {
    const uint64_t end = std::min<uint64_t>(a.offset + a.length, size);
    for (uint64_t i = a.offset; i < end; ++i) {
      if (a.write && !read[i]) return false;
      if (!a.write) read[i] = true;
    }
  }
  return true;
}

WalkRun runWalk(const testfix::Bytes& image, int32_t maxFrequency,
                int workers = 1, uint64_t budget = kDefaultMemoryBudget,
                testfix::Members members = testfix::Members()) {
  testfix::FakeImageFile file(image);
  file.mayGrow = true;  // a write past the end would show as growth
  WorkerBuffers buffers;
  testfix::CollectingSink sink;
  JobOptions options;
  options.workers = workers;
  options.memoryBudget = budget;
  options.chunked = members.chunked;
  options.level = members.level;
  const int result = scanImageFile(file, maxFrequency, buffers, sink, options);
  return {result, file.bytes, sink.console(),
          writesOnlyWhatWasRead(file, image.size())};
}

// What a preview shows, as text: its messages, then each file's counts.
struct PreviewText : PreviewListener {
  void filePreviewed(const FilePreview& file) override {
    text += "\n#" + file.name + " " + std::to_string(file.sections) + " " +
            std::to_string(static_cast<int>(file.expansion)) + " " +
            std::to_string(file.tally.found) + " " +
            std::to_string(file.tally.kept) + " " +
            std::to_string(file.tally.dropped);
  }
  std::string text;
};

std::string preview(const testfix::Bytes& image, int32_t maxFrequency,
                    int workers) {
  testfix::FakeImageFile file(image);
  file.faults.writesAllowed = 0;
  WorkerBuffers buffers;
  testfix::CollectingSink sink;
  PreviewText shown;
  JobOptions options;
  options.workers = workers;
  const int result =
      previewImageFile(file, maxFrequency, buffers, sink, shown, options);
  FUZZ_CHECK(file.writes == 0 && file.bytes == image, "a preview wrote");
  return std::to_string(result) + sink.console() + shown.text;
}

bool sameRun(const WalkRun& a, const WalkRun& b) {
  return a.image == b.image && a.console == b.console && a.result == b.result;
}

// A run whose members are made as `members` says: the model's with one
// worker, and the same with several.  Returns the one-worker run.
WalkRun membersAsTheModel(const testfix::Bytes& image, int32_t maxFrequency,
                          testfix::Members members, const std::string& what) {
  const WalkRun one =
      runWalk(image, maxFrequency, 1, kDefaultMemoryBudget, members);
  const testfix::ModelRun model =
      testfix::modelRun(image, maxFrequency, testfix::ImageFaults(), members);
  FUZZ_CHECK(sameRun(one, {model.result, model.image, model.console}),
             what + " differs from the model");
  FUZZ_CHECK(sameRun(runWalk(image, maxFrequency, 3, uint64_t{10} << 20,
                             members),
                     one),
             what + " on several workers differs from one on one");
  return one;
}

// An image in the sparse form reaches the other views (a UDF volume, the
// checksums), which the model does not tell: the checks that need no
// model.  Several workers leave what one leaves, at both kinds of member;
// a preview writes nothing; where no file overlaps the directory or
// another, a second run changes nothing.
int checkTheViews(const testfix::Bytes& image, int32_t maxFrequency) {
  const WalkRun run = runWalk(image, maxFrequency);
  FUZZ_CHECK(run.image.size() == image.size(), "the image changed length");
  FUZZ_CHECK(run.wroteOnlyWhatItRead, "the run wrote bytes it had not read");
  FUZZ_CHECK(sameRun(runWalk(image, maxFrequency, 3), run),
             "several workers differ from one");
  FUZZ_CHECK(sameRun(runWalk(image, maxFrequency, 2, 1), run),
             "several workers, each file alone, differ from one");
  const testfix::Members fast = testfix::Members::atLevel(6);
  const WalkRun leveled =
      runWalk(image, maxFrequency, 1, kDefaultMemoryBudget, fast);
  FUZZ_CHECK(sameRun(runWalk(image, maxFrequency, 3, kDefaultMemoryBudget,
                             fast),
                     leveled),
             "at --level 6 several workers differ from one");
  FUZZ_CHECK(preview(image, maxFrequency, 3) == preview(image, maxFrequency, 1),
             "a preview with several workers shows other than with one");
  if (testfix::modelIsTangled(image)) return 0;
  FUZZ_CHECK(runWalk(run.image, maxFrequency).image == run.image,
             "a second run changed the image");
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t maxFrequency = fuzzimage::frequencyOf(data, size);
  const testfix::Bytes image = fuzzimage::imageOf(data, size);
  if (fuzzimage::isSparse(data, size)) {
    return checkTheViews(image, maxFrequency);
  }
  const WalkRun run = runWalk(image, maxFrequency);
  const testfix::Bytes& after = run.image;
  FUZZ_CHECK(after.size() == image.size(), "the image changed length");
  const testfix::ModelRun model = testfix::modelRun(image, maxFrequency);
  FUZZ_CHECK(run.result == model.result, "result differs from the model");
  FUZZ_CHECK(run.console == model.console, "messages differ from the model");
  FUZZ_CHECK(after == model.image, "image differs from the model");
  // Default budgets, then one that lets a few small files in at once and
  // one that makes every file run alone.
  const struct {
    int workers;
    uint64_t budget;
  } parallelRuns[] = {{2, kDefaultMemoryBudget},
                      {3, kDefaultMemoryBudget},
                      {3, uint64_t{10} << 20},
                      {2, 1}};
  for (const auto& how : parallelRuns) {
    const WalkRun parallel =
        runWalk(image, maxFrequency, how.workers, how.budget);
    FUZZ_CHECK(parallel.image == after,
               "several workers leave another image than one");
    FUZZ_CHECK(parallel.console == run.console,
               "several workers report other messages than one");
    FUZZ_CHECK(parallel.result == run.result,
               "several workers give another result than one");
  }
  // With members made in chunks, and with --fast's libdeflate members.
  membersAsTheModel(image, maxFrequency, true, "a chunked run");
  const testfix::Members fast = testfix::Members::atLevel(6);
  const WalkRun leveled =
      membersAsTheModel(image, maxFrequency, fast, "a run at --level 6");
  FUZZ_CHECK(preview(image, maxFrequency, 3) == preview(image, maxFrequency, 1),
             "a preview with several workers shows other than with one");
  if (testfix::modelIsTangled(image)) return 0;
  const std::string problem =
      testfix::checkOutcomes(image, after, maxFrequency);
  FUZZ_CHECK(problem.empty(), problem);
  FUZZ_CHECK(runWalk(after, maxFrequency).image == after,
             "a second run changed the image");
  const std::string leveledProblem = testfix::checkOutcomes(
      image, leveled.image, maxFrequency, false, fast);
  FUZZ_CHECK(leveledProblem.empty(), leveledProblem);
  FUZZ_CHECK(runWalk(leveled.image, maxFrequency, 1, kDefaultMemoryBudget,
                     fast)
                     .image == leveled.image,
             "a second run at --level 6 changed the image");
  return 0;
}
