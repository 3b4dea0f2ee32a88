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

// The chunks of one member, handed out one at a time to whichever thread
// asks.  Shared with the helpers, which may ask long after the member is
// done: they then find nothing left and touch nothing but this.
class ChunkJob {
 public:
  ChunkJob(uint8_t* out, const uint8_t* payload, uint64_t length,
           InputMeter* meter)
      : out_(out),
        payload_(payload),
        length_(length),
        meter_(meter),
        count_(chunkCount(length)),
        done_(count_) {}

  // Compresses chunks until none is left to take, or one has failed (the
  // member is then lost, and the rest are not worth the time).
  void work() EXCLUDES(lock_) {
    for (;;) {
      uint64_t k;
      {
        MutexLock hold(lock_);
        if (next_ == count_ || failed_) return;
        k = next_++;
        ++running_;
      }
      Chunk chunk;
      chunk.length = chunkRoomFor(chunkLength(length_, k));
      chunk.status =
          deflateChunk(out_ + slotStart(k), chunk.length, payload_, length_, k);
      if (chunk.status == 0) chunk.crc = chunkCrc(payload_, length_, k);
      // Before the chunk counts as done: once none runs, the owner may
      // return, and the meter with it.
      if (meter_ != nullptr) meter_->consumed(chunkLength(length_, k));
      MutexLock hold(lock_);
      done_[k] = chunk;
      failed_ |= chunk.status != 0;
      if (--running_ == 0) noneRunning_.signalAll();
    }
  }

  // For the thread that owns the member, once its own work() has returned
  // (nothing more can be taken): waits for the chunks the helpers hold,
  // then lays the member out from the start of `out`.
  int finish(uint64_t& capacity) EXCLUDES(lock_) {
    MutexLock hold(lock_);
    while (running_ != 0) noneRunning_.wait(lock_);
    for (const Chunk& chunk : done_) {
      if (chunk.status != 0) return chunk.status;
    }
    writeGzipHeader(out_);
    uint64_t used = kGzipHeaderSize;
    uint32_t crc = static_cast<uint32_t>(crc32(0, Z_NULL, 0));
    for (uint64_t k = 0; k < count_; ++k) {
      // A slot never starts before the bytes already laid out end.
      std::memmove(out_ + used, out_ + slotStart(k), done_[k].length);
      used += done_[k].length;
      crc = combineCrc(crc, done_[k].crc, chunkLength(length_, k));
    }
    writeTrailer(out_ + used, crc, length_);
    capacity = used + kGzipTrailerSize;
    return 0;
  }

  uint64_t count() const { return count_; }

 private:
  struct Chunk {
    int status = 0;
    uint64_t length = 0;  // compressed
    uint32_t crc = 0;     // of its payload bytes
  };

  uint8_t* const out_;
  const uint8_t* const payload_;
  const uint64_t length_;
  InputMeter* const meter_;
  const uint64_t count_;

  Mutex lock_;
  CondVar noneRunning_;
  uint64_t next_ GUARDED_BY(lock_) = 0;
  int running_ GUARDED_BY(lock_) = 0;
  bool failed_ GUARDED_BY(lock_) = false;
  std::vector<Chunk> done_ GUARDED_BY(lock_);
};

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
  auto job = std::make_shared<ChunkJob>(out, in, inLength, meter);
  helpers->offer([job] { job->work(); },
                 static_cast<int>(std::min<uint64_t>(
                     static_cast<uint64_t>(helping), job->count() - 1)));
  job->work();
  return job->finish(capacity);
}
