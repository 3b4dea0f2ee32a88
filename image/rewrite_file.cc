#include "image/rewrite_file.h"

#include <algorithm>
#include <cstring>

#include "gzcodec/gunzip_all.h"
#include "gzcodec/gzcodec.h"
#include "record/record_format.h"
#include "image/sieve.h"
#include "record/record_header.h"
#include "util/coding.h"
#include "util/text.h"

namespace {

uint64_t fileOffset(uint32_t extentBlock, uint32_t blockSize) {
  return static_cast<uint64_t>(extentBlock) * blockSize;
}

void reportWriteError(MessageSink& sink) {
  sink.report(MessageKind::kImageFailed,
              "ISO image write error. ISO file is bad");
}

// Zeros the file's bytes after an expansion or compression failure; the
// input buffer has exactly the file's length and is no longer needed.
void zeroFill(ImageFile& image, uint64_t offset, uint32_t size,
              ByteBuffer& input, MessageSink& sink) {
  if (size > 0) std::memset(input.data(), 0, size);
  if (image.writeAt(offset, input.data(), size) != size) reportWriteError(sink);
}

enum class ReadOutcome { kWhole, kShort, kNoMemory };

// The first piece of a file that is read; the buffer doubles from there as
// long as the bytes keep coming, so a length field that claims more than
// the image holds costs no memory beyond what is really there.
constexpr uint64_t kFirstReadPiece = 16u << 20;

ReadOutcome readFile(ImageFile& image, uint64_t offset, uint32_t size,
                     ByteBuffer& input) {
  uint64_t room = std::min<uint64_t>(size, kFirstReadPiece);
  if (!input.reserve(room)) return ReadOutcome::kNoMemory;
  uint64_t have = 0;
  for (;;) {
    const uint64_t wanted = room - have;
    const uint64_t got = image.readAt(offset + have, input.data() + have, wanted);
    have += got;
    if (have == size) return ReadOutcome::kWhole;
    if (got < wanted) return ReadOutcome::kShort;
    room = std::min<uint64_t>(size, room * 2);
    if (!input.grow(room, have)) return ReadOutcome::kNoMemory;
  }
}

// The least room a file gets for its expanded data, whatever its trailer
// says.
constexpr uint32_t kMinimumRoom = 4000000;

// The last member's length field, read from the file's last four bytes, but
// never less than kMinimumRoom.
uint32_t expansionRoom(const uint8_t* file, uint32_t size) {
  if (size < 4) return kMinimumRoom;
  return std::max(loadLittle32(file + size - 4), kMinimumRoom);
}

// The room the expanded data gets first: expansionRoom, but no more than
// `size` compressed bytes can ever expand to (and still at least
// kMinimumRoom), since a length field is only a guess, and a damaged or
// hostile one must not reserve gigabytes for a small file.
uint64_t firstExpansionRoom(const uint8_t* file, uint32_t size) {
  // Deflate expands at most 1032 times: a 258-byte match in two bits.
  constexpr uint64_t kMaxDeflateRatio = 1032;
  const uint64_t possible =
      std::max<uint64_t>(uint64_t{size} * kMaxDeflateRatio, kMinimumRoom);
  return std::min<uint64_t>(expansionRoom(file, size), possible);
}

}  // namespace

uint64_t sieveRecords(uint8_t* records, uint64_t length, int32_t maxFrequency) {
  RecordHeaderInfo info;
  const uint64_t count = length / kRecordSize;
  uint64_t kept = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* record = records + i * kRecordSize;
    if (judgeRecord(record, maxFrequency, info).dropped) continue;
    if (kept != i) std::memcpy(records + kept * kRecordSize, record, kRecordSize);
    ++kept;
  }
  return kept * kRecordSize;
}

ExpandOutcome readAndExpand(ImageFile& image, uint64_t offset, uint32_t size,
                        RewriteBuffers& buffers, uint32_t* produced) {
  *produced = 0;
  const ReadOutcome read = readFile(image, offset, size, buffers.input);
  if (read == ReadOutcome::kNoMemory) return ExpandOutcome::kNoMemory;
  if (read == ReadOutcome::kShort) return ExpandOutcome::kReadShort;
  if (!buffers.expanded.reserve(
          firstExpansionRoom(buffers.input.data(), size))) {
    return ExpandOutcome::kNoMemory;
  }
  const int expanded = gunzipAllMembers(buffers.expanded, *produced,
                                        buffers.input.data(), size);
  if (expanded == kGunzipNoMemory) return ExpandOutcome::kNoMemory;
  return expanded == 0 ? ExpandOutcome::kExpanded : ExpandOutcome::kNotExpandable;
}

void reportExpansion(ExpandOutcome expansion, const char* name,
                            MessageSink& sink) {
  switch (expansion) {
    case ExpandOutcome::kExpanded:
      return;
    case ExpandOutcome::kReadShort:
      sink.report(MessageKind::kImageFailed,
                  "ISO image read error. ISO file is bad");
      return;
    case ExpandOutcome::kNoMemory:
      // Losing a file's length would leave its data on the disc but out of
      // reach: short of memory, the file stays exactly as it was.
      sink.report(MessageKind::kFileFailed,
                  formatMessage("File %s is too large for the memory "
                                "available, left unchanged",
                                name));
      return;
    case ExpandOutcome::kNotExpandable:
      sink.report(MessageKind::kFileFailed,
                  formatMessage("File %s uncompress error", name));
      return;
  }
}

namespace {

// Short of memory for its new member, a file stays as it is, as it does
// short of memory for its expansion.
int64_t leaveForLackOfMemory(const char* name, uint32_t size,
                             MessageSink& sink) {
  reportExpansion(ExpandOutcome::kNoMemory, name, sink);
  return size;
}

}  // namespace

int64_t rewriteCompressedFile(ImageFile& image, const char* name,
                              uint32_t extentBlock, uint32_t blockSize,
                              uint32_t size, int32_t maxFrequency,
                              RewriteBuffers& buffers, MessageSink& sink) {
  const uint64_t offset = fileOffset(extentBlock, blockSize);
  uint32_t produced = 0;
  const ExpandOutcome expansion =
      readAndExpand(image, offset, size, buffers, &produced);
  reportExpansion(expansion, name, sink);
  switch (expansion) {
    case ExpandOutcome::kExpanded:
      break;
    case ExpandOutcome::kReadShort:
      return kRewriteReadFailed;
    case ExpandOutcome::kNoMemory:
      return size;
    case ExpandOutcome::kNotExpandable:
      zeroFill(image, offset, size, buffers.input, sink);
      return -1;
  }
  const uint64_t retained =
      sieveRecords(buffers.expanded.data(), produced, maxFrequency);
  // The room is never what makes the compression fail.
  const uint64_t room = std::max<uint64_t>(size, gzipRoomFor(retained));
  if (!buffers.output.reserve(room)) {
    return leaveForLackOfMemory(name, size, sink);
  }
  uint32_t memberLength =
      static_cast<uint32_t>(std::min<uint64_t>(room, UINT32_MAX));
  const int compressed = gzipBufferOrNoMemory(
      buffers.output.data(), memberLength, buffers.expanded.data(),
      static_cast<uint32_t>(retained));
  if (compressed == kGzipNoMemory) return leaveForLackOfMemory(name, size, sink);
  if (compressed != 0) {
    sink.report(MessageKind::kFileFailed,
                formatMessage("File %s recompress error", name));
    zeroFill(image, offset, size, buffers.input, sink);
    return -1;
  }
  if (memberLength > size) {
    // Writing only part of the member would leave a file that no longer
    // expands; the old bytes are still whole.
    sink.report(MessageKind::kNotice,
                formatMessage(
                    "File %s does not fit after recompression, left unchanged",
                    name));
    return size;
  }
  std::memset(buffers.output.data() + memberLength, 0, size - memberLength);
  if (image.writeAt(offset, buffers.output.data(), size) != size) {
    reportWriteError(sink);
    return -1;
  }
  return memberLength;
}
