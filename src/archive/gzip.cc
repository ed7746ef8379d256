/*
 * Inflates a gzip stream with ISA-L, member after member. Open checks only the magic and method
 * bytes; Read then runs a phase machine. kHeader parses the member header byte by byte into a
 * header CRC, kBody hands the caller's buffer to isal_inflate, and kTrailer compares the CRC-32
 * and length and then either ends or checks for another member. Compressed input sits in buf_
 * after kGiveBack bytes of spare room. Fill moves unread bytes to the front before reading more,
 * and GiveBack returns the bytes the inflater took past the deflate data, so the trailer is read
 * from next_in.
 */
#include "archive/gzip.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <climits>
#include <cstring>

namespace av::archive {
namespace {

// The most compressed bytes asked of the source in one fill.
constexpr size_t kInputBuffer = 256 * 1024;
// Room kept before the input, where the inflater can give back the whole bytes it had
// taken into its bit buffer past the end of the deflate data (at most 8).
constexpr size_t kGiveBack = 16;

// Member header flags (RFC 1952 2.3.1).
constexpr uint8_t kFlagHeaderCrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;
constexpr uint8_t kFlagsReserved = 0xe0;

// The little-endian 32-bit value at p, the byte order of the gzip trailer fields.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

GzipReader::GzipReader(ByteSource& in)
    : in_(in),
      state_(std::make_unique<inflate_state>()),
      buf_(std::make_unique_for_overwrite<uint8_t[]>(kGiveBack + kInputBuffer)) {
  // Starting past the spare room lets GiveBack step next_in back without leaving the buffer.
  state_->next_in = buf_.get() + kGiveBack;
  state_->avail_in = 0;
}

GzipReader::~GzipReader() = default;

base::Result<std::unique_ptr<GzipReader>> GzipReader::Open(ByteSource& in) {
  std::unique_ptr<GzipReader> r(new GzipReader(in));
  if (auto st = r->CheckHeader(); !st) return base::Fail(st.error());
  return r;
}

base::Status GzipReader::Fill(size_t want) {
  inflate_state& s = *state_;
  // Loops because one Read may return fewer bytes than wanted. It can stop short at end of input,
  // so callers check avail_in again.
  while (s.avail_in < want && !in_eof_) {
    uint8_t* const start = buf_.get() + kGiveBack;
    // Unread bytes move to the front so the free space after them is contiguous; e.g. 10 unread
    // bytes at offset 5000 move to offset 0, leaving kInputBuffer minus 10 bytes to read into.
    if (s.next_in != start) {
      std::memmove(start, s.next_in, s.avail_in);
      s.next_in = start;
    }
    auto got = in_.Read(reinterpret_cast<char*>(start) + s.avail_in, kInputBuffer - s.avail_in);
    if (!got) return base::Fail(got.error());
    // A zero-byte read marks the end; later fills stop trying.
    if (*got == 0) {
      in_eof_ = true;
    } else {
      s.avail_in += static_cast<uint32_t>(*got);
    }
  }
  return base::Ok();
}

base::Status GzipReader::CheckHeader() {
  if (auto st = Fill(3); !st) return st;
  const inflate_state& s = *state_;
  if (s.avail_in < 3) return base::Fail("gzip: unexpected end of input");
  // ID1 0x1f, ID2 0x8b and compression method 8 (deflate), as RFC 1952 fixes them.
  if (s.next_in[0] != 0x1f || s.next_in[1] != 0x8b || s.next_in[2] != 8) {
    return base::Fail("gzip: invalid header");
  }
  return base::Ok();
}

base::Result<uint8_t> GzipReader::HeaderByte() {
  if (state_->avail_in == 0) {
    if (auto st = Fill(1); !st) return base::Fail(st.error());
    if (state_->avail_in == 0) return base::Fail("gzip: unexpected end of input");
  }
  const uint8_t b = *state_->next_in++;
  state_->avail_in--;
  // Every header byte feeds the running CRC-32, whose low 16 bits are compared with FHCRC by
  // ReadHeader.
  header_crc_ = crc32_gzip_refl(header_crc_, &b, 1);
  return b;
}

base::Status GzipReader::ReadHeader() {
  // The magic bytes and the method were checked by CheckHeader.
  header_crc_ = 0;
  uint8_t fixed[10];
  for (uint8_t& b : fixed) {
    auto got = HeaderByte();
    if (!got) return base::Fail(got.error());
    b = *got;
  }
  // The fixed part is magic, method, FLG, MTIME, XFL and OS, so FLG is at index 3.
  const uint8_t flags = fixed[3];
  if ((flags & kFlagsReserved) != 0) return base::Fail("gzip: unknown header flags set");
  if ((flags & kFlagExtra) != 0) {
    auto lo = HeaderByte();
    if (!lo) return base::Fail(lo.error());
    auto hi = HeaderByte();
    if (!hi) return base::Fail(hi.error());
    // XLEN is little-endian; e.g. the bytes 0x05 0x01 mean 261 extra bytes to skip.
    for (size_t n = *lo | static_cast<size_t>(*hi) << 8; n > 0; n--) {
      if (auto b = HeaderByte(); !b) return base::Fail(b.error());
    }
  }
  // The name, then the comment, each ending at a zero byte, in the order RFC 1952 gives them.
  for (uint8_t flag : {kFlagName, kFlagComment}) {
    if ((flags & flag) == 0) continue;
    for (;;) {
      auto b = HeaderByte();
      if (!b) return base::Fail(b.error());
      if (*b == 0) break;
    }
  }
  if ((flags & kFlagHeaderCrc) != 0) {
    // Taken before the CRC bytes are read, because HeaderByte folds those into header_crc_ as
    // well.
    const uint32_t want = header_crc_ & 0xffff;
    auto lo = HeaderByte();
    if (!lo) return base::Fail(lo.error());
    auto hi = HeaderByte();
    if (!hi) return base::Fail(hi.error());
    if ((*lo | static_cast<uint32_t>(*hi) << 8) != want)
      return base::Fail("gzip: header crc mismatch");
  }
  // The deflate data follows; the inflater keeps the CRC-32 of what it writes.
  uint8_t* next_in = state_->next_in;
  const uint32_t avail_in = state_->avail_in;
  // The input position is saved and restored around the init, so the buffered deflate data is not
  // lost.
  isal_inflate_init(state_.get());
  state_->next_in = next_in;
  state_->avail_in = avail_in;
  // The inflater parses no header of its own but keeps the CRC-32 in s.crc, which ReadTrailer
  // compares.
  state_->crc_flag = ISAL_GZIP_NO_HDR;
  return base::Ok();
}

void GzipReader::GiveBack() {
  // The bit buffer holds the rest of the last deflate byte, then whole input bytes, lowest
  // first. Those bytes were taken from this buffer since its last fill, or the room before
  // it takes them.
  inflate_state& s = *state_;
  // E.g. read_in_length 21: the shift drops the 5 bits left of the last deflate byte, and 2 whole
  // bytes are written back before next_in.
  const int whole = s.read_in_length / 8;
  uint64_t bits = s.read_in >> (s.read_in_length % 8);
  s.next_in -= whole;
  s.avail_in += whole;
  for (int i = 0; i < whole; i++, bits >>= 8) s.next_in[i] = static_cast<uint8_t>(bits);
  s.read_in = 0;
  s.read_in_length = 0;
}

base::Status GzipReader::ReadTrailer() {
  if (auto st = Fill(8); !st) return st;
  inflate_state& s = *state_;
  if (s.avail_in < 8) return base::Fail("gzip: unexpected end of input");
  const uint32_t crc = Le32(s.next_in);
  const uint32_t size = Le32(s.next_in + 4);
  s.next_in += 8;
  s.avail_in -= 8;
  if (crc != s.crc) return base::Fail("gzip: incorrect data check");
  if (size != s.total_out) return base::Fail("gzip: incorrect length check");
  return base::Ok();
}

base::Result<size_t> GzipReader::Read(char* buf, size_t n) {
  // avail_out is 32-bit, so a larger request is clamped and answered in part.
  if (n > UINT_MAX) n = UINT_MAX;
  inflate_state& s = *state_;
  while (n > 0) {
    switch (phase_) {
      case Phase::kDone: return 0;
      case Phase::kHeader:
        if (auto st = ReadHeader(); !st) return base::Fail(st.error());
        // produced_ counts all output so far, so this is the new member's offset in the inflated
        // stream.
        member_start_ = produced_;
        phase_ = Phase::kBody;
        break;
      case Phase::kBody: {
        if (s.avail_in == 0) {
          if (auto st = Fill(1); !st) return base::Fail(st.error());
        }
        // With no input left the inflater may still hold bits and output of its own.
        const bool starved = s.avail_in == 0;
        s.next_out = reinterpret_cast<uint8_t*>(buf);
        s.avail_out = static_cast<uint32_t>(n);
        const int rc = isal_inflate(&s);
        const size_t produced = n - s.avail_out;
        switch (rc) {
          case ISAL_DECOMP_OK: break;
          case ISAL_INVALID_LOOKBACK: return base::Fail("gzip: invalid distance too far back");
          case ISAL_INVALID_SYMBOL: return base::Fail("gzip: invalid deflate code");
          default: return base::Fail("gzip: invalid deflate block");
        }
        if (s.block_state == ISAL_BLOCK_FINISH) {
          GiveBack();
          phase_ = Phase::kTrailer;
        }
        produced_ += static_cast<int64_t>(produced);
        // Output is returned even when the member has just finished; its trailer is checked on the
        // next call.
        if (produced > 0) return produced;
        if (phase_ == Phase::kBody && starved) return base::Fail("gzip: unexpected end of input");
        break;
      }
      case Phase::kTrailer: {
        if (auto st = ReadTrailer(); !st) return base::Fail(st.error());
        // Another member may follow; anything else after a member is refused.
        if (auto st = Fill(1); !st) return base::Fail(st.error());
        if (s.avail_in == 0) {
          phase_ = Phase::kDone;
          return 0;
        }
        if (auto st = Fill(3); !st) return base::Fail(st.error());
        // A short tail fails here too; the rest of the next header is read in kHeader on the next
        // pass of the loop.
        if (!CheckHeader()) {
          return base::Fail("gzip: data after the last member is not a gzip member");
        }
        phase_ = Phase::kHeader;
        break;
      }
    }
  }
  // Reached only when n is 0.
  return 0;
}

}  // namespace av::archive
