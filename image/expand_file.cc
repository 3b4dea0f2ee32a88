#include "image/expand_file.h"

#include <algorithm>

#include "gzcodec/gunzip_all.h"
#include "image/iso9660/image_errors.h"
#include "util/coding.h"
#include "util/text.h"

namespace {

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
    const uint64_t got =
        image.readAt(offset + have, input.data() + have, wanted);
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

// What gunzipAllMembers' result means for the file.
ExpandOutcome expansionOutcome(int expanded) {
  if (expanded == 0) return ExpandOutcome::kExpanded;
  if (expanded == kGunzipNoMemory) return ExpandOutcome::kNoMemory;
  if (expanded == kGunzipDataAfter) return ExpandOutcome::kDataAfter;
  return ExpandOutcome::kNotExpandable;
}

}  // namespace

FileExpansion readAndExpand(ImageFile& image, uint64_t offset, uint32_t size,
                            WorkerBuffers& buffers, ExpansionWatcher* watcher) {
  FileExpansion expansion;
  const ReadOutcome read = readFile(image, offset, size, buffers.input);
  if (read != ReadOutcome::kWhole) {
    expansion.outcome = read == ReadOutcome::kNoMemory
                            ? ExpandOutcome::kNoMemory
                            : ExpandOutcome::kReadShort;
    return expansion;
  }
  if (!buffers.expanded.reserve(
          firstExpansionRoom(buffers.input.data(), size))) {
    expansion.outcome = ExpandOutcome::kNoMemory;
    return expansion;
  }
  const int expanded =
      gunzipAllMembers(buffers.expanded, expansion.produced,
                       buffers.input.data(), size, &expansion.membersEnd,
                       watcher);
  expansion.outcome = expansionOutcome(expanded);
  return expansion;
}

FileMessage expansionMessage(const FileExpansion& expansion, const char* name,
                             bool keepDamaged) {
  switch (expansion.outcome) {
    case ExpandOutcome::kReadShort:
      return {MessageKind::kImageFailed,
              "ISO image read error. ISO file is bad"};
    case ExpandOutcome::kNoMemory:
      return {MessageKind::kFileFailed,
              formatMessage("File %s is too large for the memory available, "
                            "left unchanged",
                            name)};
    case ExpandOutcome::kDataAfter:
      return {MessageKind::kFileFailed,
              formatMessage("File %s has data after byte %u that does not "
                            "uncompress, left unchanged",
                            name, expansion.membersEnd)};
    case ExpandOutcome::kNotExpandable:
    case ExpandOutcome::kExpanded:
      break;
  }
  return {MessageKind::kFileFailed,
          formatMessage(keepDamaged ? "File %s uncompress error, left unchanged"
                                    : "File %s uncompress error",
                        name)};
}

FileMessage fileReadFailure(ImageFile& image, const char* name, uint64_t offset,
                            uint32_t size) {
  return {MessageKind::kReason,
          readFailureReason(std::string("file ") + name, offset, size, image)};
}

void reportExpansion(const FileExpansion& expansion, const char* name,
                     MessageSink& sink, bool keepDamaged) {
  if (expansion.outcome == ExpandOutcome::kExpanded) return;
  const FileMessage message = expansionMessage(expansion, name, keepDamaged);
  sink.report(message.kind, message.text);
}

uint64_t expectedRewriteMemory(uint32_t size) {
  // Room for eight times the compressed bytes covers most data; a file
  // that needs more takes it as it goes.
  constexpr uint64_t kExpectedRatio = 8;
  constexpr uint64_t kCodecState = 1u << 20;
  const uint64_t room =
      std::max<uint64_t>(kMinimumRoom, uint64_t{size} * kExpectedRatio);
  return uint64_t{size} + 2 * room + kCodecState;
}
