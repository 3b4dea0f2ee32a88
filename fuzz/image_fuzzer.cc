// The whole walk and rewrite on an in-memory image: the result must be
// what the model says, with several workers as with one, and on images whose files overlap neither each
// other nor the directory, only the allowed bytes change, each file ends in
// one of its allowed states, and a second run changes nothing.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_image.h"
#include "image/scan_image.h"
#include "tests/fake_image_file.h"
#include "tests/image_model.h"

namespace {

testfix::Bytes runWalk(const testfix::Bytes& image, int32_t maxFrequency,
                       int* result, int workers = 1) {
  testfix::FakeImageFile file(image);
  file.mayGrow = true;  // a write past the end would show as growth
  RewriteBuffers buffers;
  WalkOptions options;
  options.workers = workers;
  *result = scanImageFile(file, maxFrequency, buffers, options);
  return file.bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every message goes to the console; millions of them are only noise.
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, STDOUT_FILENO);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t maxFrequency = fuzzimage::frequencyOf(data, size);
  const testfix::Bytes image = fuzzimage::imageOf(data, size);
  int result = 0;
  const testfix::Bytes after = runWalk(image, maxFrequency, &result);
  FUZZ_CHECK(after.size() == image.size(), "the image changed length");
  const testfix::ModelRun model = testfix::modelRun(image, maxFrequency);
  FUZZ_CHECK(result == model.result, "result differs from the model");
  FUZZ_CHECK(after == model.image, "image differs from the model");
  for (int workers : {2, 3}) {
    int parallelResult = 0;
    FUZZ_CHECK(runWalk(image, maxFrequency, &parallelResult, workers) == after,
               "several workers leave another image than one");
    FUZZ_CHECK(parallelResult == result,
               "several workers give another result than one");
  }
  if (testfix::modelIsTangled(image)) return 0;
  const std::string problem =
      testfix::checkOutcomes(image, after, maxFrequency);
  FUZZ_CHECK(problem.empty(), problem);
  int again = 0;
  FUZZ_CHECK(runWalk(after, maxFrequency, &again) == after,
             "a second run changed the image");
  return 0;
}
