// The reading layers under the verifier: the gzip stage, line splitting and the bounded line
// reader with its digest tee.
#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>
#include <vector>

#include "archive/digest_tee.h"
#include "archive/gzip.h"
#include "archive/lines.h"
#include "string_source.h"
#include "support/archive_writer.h"

namespace av {
namespace {

using archive_test::StringSource;

std::string Gzip(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Inflates everything; returns the bytes, or the error text after "ERROR: ".
std::string Inflate(const std::string& gz, size_t piece = 7) {
  StringSource src(gz, piece);
  auto r = archive::GzipReader::Open(src);
  if (!r) return "ERROR: " + r.error().text();
  std::string out;
  char buf[5];
  for (;;) {
    auto got = (*r)->Read(buf, sizeof buf);
    if (!got) return "ERROR: " + got.error().text();
    if (*got == 0) return out;
    out.append(buf, *got);
  }
}

TEST(GzipReader, Streams) {
  const std::string text = "the quick brown fox jumps over the lazy dog\n";
  std::string one = Gzip(text);
  std::string corrupt_crc = one;
  corrupt_crc[corrupt_crc.size() - 6] ^= 1;  // inside the CRC-32 of the trailer
  struct Case {
    std::string name, input, want;
  };
  const std::vector<Case> cases = {
      {"one member", one, text},
      {"two members read as one stream", one + Gzip("second\n"), text + "second\n"},
      {"empty content", Gzip(""), ""},
      {"not gzip", "hello", "ERROR: gzip: invalid header"},
      {"empty input", "", "ERROR: gzip: unexpected end of input"},
      {"trailer cut off", one.substr(0, one.size() - 4), "ERROR: gzip: unexpected end of input"},
      {"cut in the middle", one.substr(0, one.size() / 2), "ERROR: gzip: unexpected end of input"},
      {"wrong CRC", corrupt_crc, "ERROR: gzip: incorrect data check"},
      {"garbage after the member", one + "junk",
       "ERROR: gzip: data after the last member is not a gzip member"},
      {"two stray bytes after the member", one + "\x1f\x8b",
       "ERROR: gzip: data after the last member is not a gzip member"},
  };
  for (const auto& c : cases) EXPECT_EQ(Inflate(c.input), c.want) << c.name;
}

// The reader tells where in the inflated stream its last member began, so that the archive
// reader can refuse a member that starts after the tar data; an empty member counts too.
TEST(GzipReader, LastMemberStart) {
  const struct {
    std::string name, input;
    int64_t start;
  } cases[] = {
      {"one member", Gzip("abcdef"), 0},
      {"two members", Gzip("abcdef") + Gzip("gh"), 6},
      {"an empty member last", Gzip("abcdef") + Gzip("gh") + Gzip(""), 8},
  };
  for (const auto& c : cases) {
    StringSource src(c.input, 3);
    auto r = archive::GzipReader::Open(src);
    ASSERT_TRUE(r) << c.name;
    char buf[4];
    for (;;) {
      auto got = (*r)->Read(buf, sizeof buf);
      ASSERT_TRUE(got) << c.name << ": " << got.error().text();
      if (*got == 0) break;
    }
    EXPECT_EQ((*r)->LastMemberStart(), c.start) << c.name;
  }
}

// A member with every optional header field: extra data, name, comment and header CRC.
std::string FullHeaderMember(const std::string& data, bool good_header_crc) {
  std::string raw = Gzip(data).substr(10);  // deflate data and trailer
  std::string h("\x1f\x8b\x08\x1e\0\0\0\0\0\x03", 10);
  h += std::string("\x03\0abc", 5) + "name.tar" + std::string(1, '\0') + "a comment" +
       std::string(1, '\0');
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(h.data()), static_cast<uInt>(h.size()));
  const unsigned lo = (crc & 0xff) ^ (good_header_crc ? 0 : 1);
  h += std::string(1, static_cast<char>(lo)) + std::string(1, static_cast<char>((crc >> 8) & 0xff));
  return h + raw;
}

TEST(GzipReader, HeadersTrailersAndDamage) {
  const std::string text = "header fields, trailers and damaged deflate data\n";
  const std::string one = Gzip(text);
  std::string wrong_length = one;
  wrong_length[wrong_length.size() - 4] ^= 1;
  std::string reserved_flag = one;
  reserved_flag[3] = '\x20';
  std::string bad_block = one;
  bad_block[10] = '\x07';  // final block of the reserved type 3
  struct Case {
    std::string name, input, want;
  };
  const std::vector<Case> cases = {
      {"optional header fields", FullHeaderMember(text, true), text},
      {"header CRC wrong", FullHeaderMember(text, false), "ERROR: gzip: header crc mismatch"},
      {"header cut inside its name", FullHeaderMember(text, true).substr(0, 20),
       "ERROR: gzip: unexpected end of input"},
      {"wrong length", wrong_length, "ERROR: gzip: incorrect length check"},
      {"reserved flag", reserved_flag, "ERROR: gzip: unknown header flags set"},
      {"invalid block type", bad_block, "ERROR: gzip: invalid deflate block"},
  };
  for (const auto& c : cases) EXPECT_EQ(Inflate(c.input), c.want) << c.name;
}

// Many members of incompressible and repetitive data, larger than every buffer, read in
// pieces of several sizes: members end and start at every kind of buffer boundary.
TEST(GzipReader, ManyLargeMembers) {
  std::string want, gz;
  uint64_t x = 88172645463325252ull;
  for (int m = 0; m < 12; m++) {
    std::string part;
    const size_t size = static_cast<size_t>(m) * 70001 % 400000;
    for (size_t i = 0; i < size; i++) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      part.push_back(m % 2 == 0 ? static_cast<char>(x) : static_cast<char>('a' + i % 7));
    }
    want += part;
    gz += Gzip(part);
  }
  for (size_t piece : {size_t{1}, size_t{4093}, size_t{1} << 20}) {
    StringSource src(gz, piece);
    auto r = archive::GzipReader::Open(src);
    ASSERT_TRUE(r.has_value());
    std::string out;
    std::vector<char> buf(piece == 1 ? 3 : 100000);
    for (;;) {
      auto got = (*r)->Read(buf.data(), buf.size());
      ASSERT_TRUE(got.has_value()) << got.error().text();
      if (*got == 0) break;
      out.append(buf.data(), *got);
    }
    EXPECT_TRUE(out == want) << "piece " << piece << ": " << out.size() << " of " << want.size()
                             << " bytes";
  }
}

TEST(SplitLines, Cases) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(archive::SplitLines(""), V{});
  EXPECT_EQ(archive::SplitLines("a\nb\n"), (V{"a", "b"}));
  EXPECT_EQ(archive::SplitLines("a\nb"), (V{"a", "b"}));  // no final newline
  EXPECT_EQ(archive::SplitLines("\n"), (V{""}));
  EXPECT_EQ(archive::SplitLines("a\n\nb\n"), (V{"a", "", "b"}));
  EXPECT_EQ(archive::SplitLines("a\r\nb\r\n"), (V{"a\r", "b\r"}));
}

// Reads every line with the given limit; an error ends the list as "ERROR: text", the end
// of input as "EOF".
std::vector<std::string> Lines(const std::string& input, size_t max, size_t buffer, size_t piece) {
  StringSource src(input, piece);
  archive::LineReader r(src, buffer);
  std::vector<std::string> out;
  for (int i = 0; i < 100; i++) {
    auto line = r.ReadLine(max);
    if (!line) {
      out.push_back("ERROR: " + line.error().text());
      return out;
    }
    if (!*line) {
      out.push_back("EOF");
      return out;
    }
    out.emplace_back(**line);
  }
  return out;
}

TEST(LineReader, LimitsAndEnds) {
  using V = std::vector<std::string>;
  struct Case {
    std::string name, input;
    V want;
  };
  // With a limit of 8 bytes counting the newline.
  const std::vector<Case> cases = {
      {"empty input", "", V{"EOF"}},
      {"lines", "ab\ncd\n", V{"ab", "cd", "EOF"}},
      {"empty line", "\n", V{"", "EOF"}},
      {"carriage return kept", "ab\r\n", V{"ab\r", "EOF"}},
      {"line at the limit", "1234567\n", V{"1234567", "EOF"}},
      {"one byte over", "12345678\n", V{"ERROR: line longer than 8 bytes"}},
      {"over-long without newline", "123456789", V{"ERROR: line longer than 8 bytes"}},
      {"last line without newline", "ab\ncd", V{"ab", "ERROR: last line has no newline"}},
      {"limit-sized last line without newline", "12345678", V{"ERROR: last line has no newline"}},
  };
  // Buffers and input pieces smaller and larger than a line, so lines span refills.
  for (size_t buffer : {3, 4, 64}) {
    for (size_t piece : {1, 2, 100}) {
      for (const auto& c : cases) {
        EXPECT_EQ(Lines(c.input, 8, buffer, piece), c.want)
            << c.name << " (buffer " << buffer << ", piece " << piece << ")";
      }
    }
  }
}

TEST(DigestTee, DigestsEveryByteReadThroughIt) {
  std::string data;
  for (int i = 0; i < 5000; i++) data += "row " + std::to_string(i) + "\n";
  StringSource src(data, 1000);
  archive::DigestTee tee(src);
  archive::LineReader r(tee, 4096);
  int lines = 0;
  for (;;) {
    auto line = r.ReadLine(100);
    ASSERT_TRUE(line.has_value());
    if (!*line) break;
    lines++;
  }
  EXPECT_EQ(lines, 5000);
  EXPECT_EQ(tee.HexDigest().value(), testing_support::Sha256HexOf(data));
}

}  // namespace
}  // namespace av
