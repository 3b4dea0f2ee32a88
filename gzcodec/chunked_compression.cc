#include "gzcodec/chunked_compression.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "gzcodec/chunked_member.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace {

uint64_t slotStart(uint64_t k) {
  return kGzipHeaderSize + k * chunkRoomFor(kChunkSize);
}

}  // namespace

// The chunks of one member, handed out one at a time to whichever thread
// asks, as far as the payload is known.  Shared with the helpers, which
// may ask long after the member is done: they then find nothing left and
// touch nothing but this.
class ChunkJob {
 public:
  ChunkJob(uint8_t* out, const uint8_t* payload, InputMeter* meter)
      : out_(out), payload_(payload), meter_(meter) {}

  // The first `length` bytes of the payload are final: the chunks that end
  // before them may be taken.  Returns how many more may be.
  uint64_t grow(uint64_t length) EXCLUDES(lock_) {
    MutexLock hold(lock_);
    if (final_ || length == 0) return 0;
    const uint64_t whole = (length - 1) / kChunkSize;
    if (whole <= available_) return 0;
    const uint64_t more = whole - available_;
    available_ = whole;
    return more;
  }

  // The payload is whole: every chunk may be taken.  Returns how many are
  // left to take.
  uint64_t end(uint64_t length) EXCLUDES(lock_) {
    MutexLock hold(lock_);
    final_ = true;
    length_ = length;
    available_ = chunkCount(length);
    return available_ - next_;
  }

  // Compresses chunks until none is left to take, or one has failed (the
  // member is then lost, and the rest are not worth the time).
  void work() EXCLUDES(lock_) {
    for (;;) {
      uint64_t k;
      uint64_t length;
      {
        MutexLock hold(lock_);
        if (next_ == available_ || failed_ || abandoned_) return;
        k = next_++;
        // Before the end is known, a length that makes chunk k whole and
        // not the last: it is followed by more.
        length = final_ ? length_ : (k + 2) * kChunkSize;
        if (done_.size() <= k) done_.resize(k + 1);
        ++running_;
      }
      Chunk chunk;
      chunk.length = chunkRoomFor(chunkLength(length, k));
      chunk.status =
          deflateChunk(out_ + slotStart(k), chunk.length, payload_, length, k);
      if (chunk.status == 0) chunk.crc = chunkCrc(payload_, length, k);
      // Before the chunk counts as done: once none runs, the owner may
      // return, and the meter with it.
      if (meter_ != nullptr) meter_->consumed(chunkLength(length, k));
      MutexLock hold(lock_);
      done_[k] = chunk;
      failed_ |= chunk.status != 0;
      if (--running_ == 0) noneRunning_.signalAll();
    }
  }

  // No chunk is taken from now on; returns once none runs.
  void abandon() EXCLUDES(lock_) {
    MutexLock hold(lock_);
    abandoned_ = true;
    while (running_ != 0) noneRunning_.wait(lock_);
  }

  // For the thread that owns the member, once end() has been called and
  // its own work() has returned (nothing more can be taken): waits for the
  // chunks the helpers hold, then lays the member out from the start of
  // `out`.
  int finish(uint64_t& capacity) EXCLUDES(lock_) {
    MutexLock hold(lock_);
    while (running_ != 0) noneRunning_.wait(lock_);
    for (const Chunk& chunk : done_) {
      if (chunk.status != 0) return chunk.status;
    }
    writeGzipHeader(out_);
    uint64_t used = kGzipHeaderSize;
    uint32_t crc = static_cast<uint32_t>(crc32(0, Z_NULL, 0));
    for (uint64_t k = 0; k < available_; ++k) {
      // A slot never starts before the bytes already laid out end.
      std::memmove(out_ + used, out_ + slotStart(k), done_[k].length);
      used += done_[k].length;
      crc = combineCrc(crc, done_[k].crc, chunkLength(length_, k));
    }
    writeTrailer(out_ + used, crc, length_);
    capacity = used + kGzipTrailerSize;
    return 0;
  }

 private:
  struct Chunk {
    int status = 0;
    uint64_t length = 0;  // compressed
    uint32_t crc = 0;     // of its payload bytes
  };

  uint8_t* const out_;
  const uint8_t* const payload_;
  InputMeter* const meter_;

  Mutex lock_;
  CondVar noneRunning_;
  uint64_t next_ GUARDED_BY(lock_) = 0;
  uint64_t available_ GUARDED_BY(lock_) = 0;
  bool final_ GUARDED_BY(lock_) = false;
  uint64_t length_ GUARDED_BY(lock_) = 0;
  int running_ GUARDED_BY(lock_) = 0;
  bool failed_ GUARDED_BY(lock_) = false;
  bool abandoned_ GUARDED_BY(lock_) = false;
  std::vector<Chunk> done_ GUARDED_BY(lock_);
};

namespace {

// Offers `job` to as many helpers as there are `chunks` to take, as far as
// there are helpers.
void offerChunks(HelperThreads* helpers, const std::shared_ptr<ChunkJob>& job,
                 uint64_t chunks) {
  const int helping = helpers == nullptr ? 0 : helpers->count();
  if (helping == 0 || chunks == 0) return;
  helpers->offer([job] { job->work(); },
                 static_cast<int>(std::min<uint64_t>(
                     static_cast<uint64_t>(helping), chunks)));
}

}  // namespace

uint64_t chunkedRoomFor(uint64_t length) {
  const uint64_t last = chunkCount(length) - 1;
  return slotStart(last) + chunkRoomFor(chunkLength(length, last)) +
         kGzipTrailerSize;
}

int gzipChunkedShared(uint8_t* out, uint64_t& capacity, const uint8_t* in,
                      uint64_t inLength, HelperThreads* helpers,
                      InputMeter* meter) {
  const int helping = helpers == nullptr ? 0 : helpers->count();
  if (helping == 0 || chunkCount(inLength) == 1 ||
      capacity < chunkedRoomFor(inLength)) {
    return gzipChunked(out, capacity, in, inLength, meter);
  }
  ChunkedStream stream(out, in, helpers, meter);
  return stream.finish(inLength, capacity);
}

ChunkedStream::ChunkedStream(uint8_t* out, const uint8_t* payload,
                             HelperThreads* helpers, InputMeter* meter)
    : job_(std::make_shared<ChunkJob>(out, payload, meter)),
      helpers_(helpers) {}

ChunkedStream::~ChunkedStream() { abandon(); }

void ChunkedStream::payloadGrew(uint64_t length) {
  offerChunks(helpers_, job_, job_->grow(length));
}

void ChunkedStream::abandon() {
  if (job_ == nullptr) return;  // finished
  job_->abandon();
  job_.reset();
}

int ChunkedStream::finish(uint64_t length, uint64_t& capacity) {
  const uint64_t left = job_->end(length);
  // The calling thread takes one of them itself.
  if (left > 1) offerChunks(helpers_, job_, left - 1);
  job_->work();
  const int status = job_->finish(capacity);
  job_.reset();
  return status;
}
