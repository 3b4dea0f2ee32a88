#include "gzcodec/gunzip_all.h"

#include <zlib.h>

#include <algorithm>

#include "gzcodec/gzcodec.h"
#include "gzcodec/zstream.h"

namespace {

enum class MemberEnd { kWhole, kStop, kNoMemory };

// Doubling keeps the number of copies logarithmic in the payload.
uint64_t nextRoomSize(uint64_t current) {
  const uint64_t doubled = std::max<uint64_t>(current * 2, current + (1u << 20));
  return std::min(doubled, kMaxExpandedBytes);
}

// The two callers differ only here: the rewrite's room grows, its zero
// padding ends the input cleanly, any other bytes after the members and a
// shortage of memory are outcomes of their own, which leave the file whole;
// the codec's fixed room does none of these, and for it a stream zlib
// cannot get memory for ends the members.
struct LoopRules {
  bool roomGrows;
  bool rewriteEnds;
  ExpansionWatcher* watcher;  // null: the data comes out in one piece
};

// What a watcher is shown at a time: enough to keep other threads busy
// with what came before, few enough calls not to cost anything.
constexpr uint64_t kWatchedPiece = 1u << 20;

// Inflates the member that starts at stream's next_in into `out` behind
// `start` bytes, growing the room while the member still wants more.  A
// room that does not grow gets exactly one inflate call.
MemberEnd inflateMember(InflateStream& stream, GrowableRoom& out,
                        uint64_t start, const LoopRules& rules) {
  for (;;) {
    const uint64_t end = start + stream->total_out;
    const uint64_t room = std::min(out.size(), kMaxExpandedBytes);
    const uint64_t piece = rules.watcher != nullptr
                               ? std::min(room - end, kWatchedPiece)
                               : room - end;
    stream->next_out = out.data() + end;
    // zlib counts room in 32 bits; the cap keeps the sum below 2^32.
    stream->avail_out = static_cast<uInt>(piece);
    const int status = inflate(stream.get(), Z_NO_FLUSH);
    if (rules.watcher != nullptr) {
      rules.watcher->expanded(start + stream->total_out);
    }
    if (status == Z_STREAM_END) return MemberEnd::kWhole;
    if (status == Z_MEM_ERROR) return MemberEnd::kNoMemory;
    const bool wantsRoom = (status == Z_OK || status == Z_BUF_ERROR) &&
                           stream->avail_out == 0;
    if (!wantsRoom) return MemberEnd::kStop;
    const uint64_t filled = start + stream->total_out;
    if (filled < room) continue;  // only the piece was used up
    if (!rules.roomGrows || room >= kMaxExpandedBytes) {
      return MemberEnd::kStop;
    }
    if (rules.watcher != nullptr) rules.watcher->roomMoves();
    if (!out.grow(nextRoomSize(room), filled)) return MemberEnd::kNoMemory;
  }
}

bool onlyZeros(const uint8_t* bytes, uint32_t length) {
  return std::all_of(bytes, bytes + length, [](uint8_t b) { return b == 0; });
}

int inflateMembers(GrowableRoom& out, uint32_t& produced, uint32_t& consumed,
                   const uint8_t* in, uint32_t inLength, LoopRules rules) {
  uint32_t wholeMembers = 0;
  produced = 0;
  consumed = 0;
  for (;;) {
    InflateStream stream;
    stream->next_in = const_cast<Bytef*>(in + consumed);
    stream->avail_in = inLength - consumed;
    const int started = stream.init(kAnyMemberWindowBits);
    const MemberEnd end =
        started == Z_MEM_ERROR ? MemberEnd::kNoMemory
        : started != Z_OK
            ? MemberEnd::kStop
            : inflateMember(stream, out, produced, rules);
    if (end == MemberEnd::kNoMemory && rules.rewriteEnds) {
      return kGunzipNoMemory;
    }
    if (end != MemberEnd::kWhole) break;
    consumed += static_cast<uint32_t>(stream->total_in);
    produced += static_cast<uint32_t>(stream->total_out);
    ++wholeMembers;
    if (consumed >= inLength) return 0;
  }
  if (rules.rewriteEnds && wholeMembers > 0) {
    // The rewrite pads its member with zeros up to the file's old length.
    // After a whole member such padding ends the input cleanly even when
    // the members hold nothing, or a file whose records were all dropped
    // would read as damaged until its new length is on the disc.
    return onlyZeros(in + consumed, inLength - consumed) ? 0
                                                         : kGunzipDataAfter;
  }
  return produced != 0 ? 0 : -1;
}

// The caller's buffer, as room that never grows.
class FixedRoom : public GrowableRoom {
 public:
  FixedRoom(uint8_t* data, uint32_t size) : data_(data), size_(size) {}
  uint8_t* data() override { return data_; }
  uint64_t size() const override { return size_; }
  bool grow(uint64_t, uint64_t) override { return false; }

 private:
  uint8_t* data_;
  uint32_t size_;
};

}  // namespace

int gunzipAllMembers(GrowableRoom& out, uint32_t& produced, const uint8_t* in,
                     uint32_t inLength, uint32_t* membersEnd,
                     ExpansionWatcher* watcher) {
  produced = 0;
  uint32_t consumed = 0;
  if (membersEnd != nullptr) *membersEnd = 0;
  // inflate refuses a null output pointer even when it needs no room.
  if (out.data() == nullptr && !out.grow(nextRoomSize(out.size()), 0)) {
    return kGunzipNoMemory;
  }
  const int status =
      inflateMembers(out, produced, consumed, in, inLength,
                     {true, true, watcher});
  if (membersEnd != nullptr) *membersEnd = consumed;
  return status;
}

int gunzipMembers(uint8_t* out, uint32_t& capacity, const uint8_t* in,
                  uint32_t inLength) {
  FixedRoom room(out, capacity);
  uint32_t consumed = 0;
  return inflateMembers(room, capacity, consumed, in, inLength,
                        {false, false, nullptr});
}
