#include "base/json.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_decode.h"
#include "base/json_grammar.h"
#include "base/json_value.h"

namespace av::base::json {
namespace {

// Reads every token of `text` and writes them as one line: kinds and texts separated by
// blanks, ending with "EOF" or "error: <text>".
std::string Tokens(std::string_view text) {
  Reader r(text);
  std::string out;
  while (true) {
    auto t = r.Next();
    if (!t) {
      out += t.error().Is(kEOF) ? std::string("EOF") : "error: " + t.error().text();
      return out;
    }
    out += std::string(KindName(t->kind));
    if (t->kind == TokenKind::kNumber || t->kind == TokenKind::kString) {
      // Appended piece by piece: GCC 12 at -O3 reports a false overlap (-Wrestrict) for
      // "(" + std::string(...).
      out += '(';
      out += t->text;
      out += ')';
    }
    out += " ";
  }
}

TEST(JsonReaderTest, TokenStreams) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", "EOF"},
      {" \t\r\n", "EOF"},
      {"null", "null EOF"},
      {" [true , false,null] ", "'[' true false null ']' EOF"},
      {R"({"a":1,"a":-2.5E+3})", "'{' string(a) number(1) string(a) number(-2.5E+3) '}' EOF"},
      {"-0.0e-0", "number(-0.0e-0) EOF"},
      {R"("a\"\\\/\b\f\n\r\tz")", "string(a\"\\/\b\f\n\r\tz) EOF"},
      {R"("\u00e9\u20AC")", "string(\u00e9\u20ac) EOF"},
      // A surrogate pair is one character; lone halves read as U+FFFD, and a half that is
      // followed by a non-matching escape leaves that escape to be read on its own.
      {R"("\ud83d\ude00")", "string(\U0001F600) EOF"},
      {R"("\ud83dx")", "string(\uFFFDx) EOF"},
      {R"("\ude00\ud83d")", "string(\uFFFD\uFFFD) EOF"},
      {R"("\ud83d\ud83d\ude00")", "string(\uFFFD\U0001F600) EOF"},
      {R"("\ud83d\u0041")", "string(\uFFFDA) EOF"},
      // Invalid UTF-8: each offending byte reads as U+FFFD.
      {"\"a\xff"
       "b\"",
       "string(a\uFFFDb) EOF"},
      {"\"\xe2\x82\"", "string(\uFFFD\uFFFD) EOF"},
      {"\"\xed\xa0\x80\"", "string(\uFFFD\uFFFD\uFFFD) EOF"},
      {"\"\xc0\xaf\"", "string(\uFFFD\uFFFD) EOF"},
      {"\"\xef\xbf\xbd\"", "string(\uFFFD) EOF"},
      // After one complete value only white space may follow.
      {"1 2", "number(1) error: invalid character '2' after top-level value"},
      {"01", "number(0) error: invalid character '1' after top-level value"},
      {"truex", "true error: invalid character 'x' after top-level value"},
      {"[1]]", "'[' number(1) ']' error: invalid character ']' after top-level value"},
      // Syntax errors and premature ends.
      {"[1,]", "'[' number(1) error: invalid character ']' looking for beginning of value"},
      {"[1 2]", "'[' number(1) error: invalid character '2' after array element"},
      {"[01]", "'[' number(0) error: invalid character '1' after array element"},
      {"[1}", "'[' number(1) error: invalid character '}' after array element"},
      {R"({"a" 1})", "'{' string(a) error: invalid character '1' after object key"},
      {R"({"a":1 "b":2})",
       "'{' string(a) number(1) error: invalid character '\"' after object key:value pair"},
      {"{1:2}", "'{' error: invalid character '1' looking for beginning of object key string"},
      {R"({"a":1,})",
       "'{' string(a) number(1) error: invalid character '}' looking for beginning of object "
       "key string"},
      {"[", "'[' error: unexpected EOF"},
      {R"({"a")", "'{' string(a) error: unexpected EOF"},
      {"\"abc", "error: unexpected EOF"},
      {"\"a\\", "error: unexpected EOF"},
      {"tru", "error: unexpected EOF"},
      {"-", "error: unexpected EOF"},
      {"1.", "error: unexpected EOF"},
      {"trup", "error: invalid character 'p' in literal true (expecting 'e')"},
      {"-a", "error: invalid character 'a' in numeric literal"},
      {"1.e5", "error: invalid character 'e' after decimal point in numeric literal"},
      {"1e+", "error: unexpected EOF"},
      {"1ex", "error: invalid character 'x' in exponent of numeric literal"},
      {"+1", "error: invalid character '+' looking for beginning of value"},
      {".5", "error: invalid character '.' looking for beginning of value"},
      {"'a'", "error: invalid character '\\'' looking for beginning of value"},
      {"\"a\nb\"", "error: invalid character '\\n' in string literal"},
      {R"("\x")", "error: invalid character 'x' in string escape code"},
      {R"("\u12g4")", "error: invalid character 'g' in \\u hexadecimal character escape"},
      {"]", "error: invalid character ']' looking for beginning of value"},
      {"\xef\xbb\xbf{}", "error: invalid character '\\ufeff' looking for beginning of value"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tokens(c.in), c.want) << "input: " << c.in;
  }
}

// The one \u escape reader that the token reader, the quick canonical path, the name order
// and the canonical check share: what it reads, how far, and where it stops short.
TEST(JsonEscapeTest, ReadEscapedChar) {
  struct Case {
    std::string in;
    char32_t c;
    size_t len;
  } cases[] = {
      {R"(\u0041)", U'A', 6},
      {R"(\u00e9\u00E9)", 0xE9, 6},  // only the first escape is read
      {R"(\uFFFF)", 0xFFFF, 6},
      {R"(\ud83d\ude00)", 0x1F600, 12},
      {R"(\uDBFF\uDFFFx)", 0x10FFFF, 12},
      // A lone half stands as it is, and the escape after it is left unread.
      {R"(\ud83d)", 0xD83D, 6},
      {R"(\ud83dx)", 0xD83D, 6},
      {R"(\ud83d\u0041)", 0xD83D, 6},
      {R"(\ud83d\ud83d\ude00)", 0xD83D, 6},
      {R"(\ude00\ud83d)", 0xDE00, 6},
      {R"(\ud83d\ude0)", 0xD83D, 6},  // the low half is cut short
      // No whole escape: too short, a digit that is not hex, not a \u at all.
      {R"(\u004)", 0, 0},
      {R"(\u00g1)", 0, 0},
      {R"(\u+041)", 0, 0},
      {R"(\n0041)", 0, 0},
      {R"(u00410)", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    const EscapedChar got = ReadEscapedChar(c.in.data(), c.in.data() + c.in.size());
    EXPECT_EQ(got.len, c.len) << c.in;
    EXPECT_EQ(static_cast<uint32_t>(got.c), static_cast<uint32_t>(c.c)) << c.in;
  }
}

TEST(JsonGrammarTest, SkipPlainStopsAtTheFirstByteThatIsNotPlain) {
  // Every start, every length up to past two blocks, each kind of stop byte at each place or
  // none, and the bytes before the start full of stops: the last block, read from before
  // the start, must neither hide nor move the first stop after it.
  const std::string stops = std::string("\"\\\x00\x1f\x80\xff", 6);
  for (size_t before : {0, 1, 7, 8, 15, 16}) {
    for (size_t len = 0; len <= 40; len++) {
      for (size_t at = 0; at <= len; at++) {
        for (char stop : stops) {
          std::string text(before, '"');
          text += std::string(len, '#');
          if (at < len) text[before + at] = stop;
          const char* begin = text.data();
          const char* p = begin + before;
          const char* end = begin + text.size();
          const char* want = p;
          while (want < end && IsPlainStringByte(*want)) want++;
          ASSERT_EQ(SkipPlain(p, end, begin) - p, want - p)
              << "before " << before << ", length " << len << ", stop at " << at;
          if (at == len) break;  // no stop: once is enough
        }
      }
    }
  }
}

TEST(JsonReaderTest, ErrorsCarryKindAndOffsetAndStick) {
  Reader r("[1,x]");
  ASSERT_TRUE(r.Next());
  ASSERT_TRUE(r.Next());
  auto bad = r.Next();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(kSyntaxError));
  EXPECT_FALSE(bad.error().Is(kEOF));
  ASSERT_NE(bad.error().As<SyntaxError>(), nullptr);
  EXPECT_EQ(bad.error().As<SyntaxError>()->offset, 3u);
  // A failed reader keeps failing the same way instead of resynchronising.
  auto again = r.Next();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), bad.error().text());
  EXPECT_FALSE(r.More());
}

TEST(JsonReaderTest, DeepNestingIsAnErrorNotACrash) {
  const std::string deep(1000000, '[');
  Reader r(deep);
  std::optional<Error> err;
  for (int i = 0; i < 20000 && !err; i++) {
    if (auto t = r.Next(); !t) err = t.error();
  }
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->text(), "nesting depth exceeds 10000");
  EXPECT_EQ(r.depth(), kMaxDepth);

  // Exactly at the limit is fine.
  const std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(Check(ok));
  EXPECT_FALSE(Check("[" + ok + "]"));
  EXPECT_FALSE(Check(deep));
  EXPECT_FALSE(Parse(deep));
  EXPECT_TRUE(Parse(ok));
}

TEST(JsonReaderTest, MoreRawAndSkip) {
  const std::string text = R"({"skip":{"x":[1,"a\"b",{}]},"keep":  [ 1 , 2 ] ,"s":"q\u0041"})";
  Reader r(text);
  ASSERT_EQ(r.Next()->kind, TokenKind::kBeginObject);
  ASSERT_TRUE(r.More());
  EXPECT_EQ(r.Next()->text, "skip");
  ASSERT_TRUE(r.Skip());
  EXPECT_EQ(r.Next()->text, "keep");
  auto raw = r.Raw();
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, "[ 1 , 2 ]");
  EXPECT_EQ(r.Next()->text, "s");
  auto s = r.Raw();
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, R"("q\u0041")");
  EXPECT_FALSE(r.More());
  EXPECT_EQ(r.Next()->kind, TokenKind::kEndObject);
  EXPECT_TRUE(r.Finish());

  // Skipping still checks the syntax of what it skips.
  Reader bad(R"([{"a":[1,,2]}])");
  ASSERT_TRUE(bad.Next());
  auto err = bad.Skip();
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().text(), "invalid character ',' looking for beginning of value");
}

TEST(JsonReaderTest, CheckWholeTexts) {
  EXPECT_TRUE(Check(" {\"a\":[1,2,{\"b\":null}]} \n"));
  EXPECT_EQ(Check("").error().text(), "unexpected end of JSON input");
  EXPECT_EQ(Check("[").error().text(), "unexpected EOF");
  EXPECT_EQ(Check("{} {}").error().text(), "invalid character '{' after top-level value");
  EXPECT_EQ(Check("{\"a\":}").error().text(),
            "invalid character '}' looking for beginning of value");
  EXPECT_FALSE(Valid("[1,2"));
  EXPECT_TRUE(Valid("\"\xff\""));  // invalid UTF-8 is read, not refused
}

TEST(JsonWriterTest, AppendString) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f\u2028\u00e9\U0001F600", "\"\x7f\u2028\u00e9\U0001F600\""},
      {"a\xff"
       "b\xe2\x82",
       "\"a\uFFFDb\uFFFD\uFFFD\""},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    AppendString(out, c.in);
    EXPECT_EQ(out, "x" + c.want);
    // What the writer produces reads back as the (repaired) text.
    Reader r(std::string_view(out).substr(1));
    auto t = r.Next();
    ASSERT_TRUE(t);
    std::string back(t->text);
    std::string again;
    AppendString(again, back);
    EXPECT_EQ(again, c.want);
  }
  std::string empty = "x";
  AppendString(empty, std::string_view());  // no text at all: a null view
  EXPECT_EQ(empty, "x\"\"");
}

// ---- lenient decoding ----

struct Digest {
  int64_t bytes = 0;
  std::string sha256;
};
constexpr Field<Digest> kDigestFields[] = {
    IntField("bytes", &Digest::bytes),
    TextField("sha256", &Digest::sha256),
};

struct Record {
  std::string name;
  int64_t count = 0;
  std::string raw;
  std::optional<std::map<std::string, Digest>> files;
  std::vector<Digest> list;
};
Status DecodeFiles(Reader& r, Record& rec) { return DecodeMap(r, kDigestFields, rec.files); }
Status DecodeList(Reader& r, Record& rec) { return DecodeList(r, kDigestFields, rec.list); }
constexpr Field<Record> kRecordFields[] = {
    TextField("name", &Record::name), IntField("count", &Record::count),
    RawField("raw", &Record::raw),    CustomField("files", &DecodeFiles),
    CustomField("list", &DecodeList),
};

TEST(JsonDecodeTest, LenientRules) {
  Record r;
  ASSERT_TRUE(Decode(R"({"NAME":"upper","name":"exact","Count":7,"extra":{"deep":[1,{"x":null}]},
                         "raw":{"b" : 1, "a":[true]}})",
                     kRecordFields, r));
  EXPECT_EQ(r.name, "exact");  // the later member wins, whichever way it matched
  EXPECT_EQ(r.count, 7);       // case-insensitive match when there is no exact one
  EXPECT_EQ(r.raw, R"({"b" : 1, "a":[true]})");
  EXPECT_FALSE(r.files.has_value());

  // Missing members and nulls leave fields as they were; null is kept by a raw field.
  Record keep;
  keep.name = "before";
  keep.count = 3;
  ASSERT_TRUE(Decode(R"({"name":null,"raw":null})", kRecordFields, keep));
  EXPECT_EQ(keep.name, "before");
  EXPECT_EQ(keep.count, 3);
  EXPECT_EQ(keep.raw, "null");

  // A top-level null decodes to nothing at all.
  Record none;
  ASSERT_TRUE(Decode(" null ", kRecordFields, none));
  EXPECT_EQ(none.name, "");

  // Case folding covers the two non-ASCII letters that fold to s and k; nothing else.
  Record fold;
  ASSERT_TRUE(Decode("{\"NAME\":\"a\",\"\xc5\xbfha256\":\"ignored\"}", kRecordFields, fold));
  EXPECT_EQ(fold.name, "a");
  EXPECT_TRUE(FoldEqual("\xc5\xbfha256", "sha256"));
  EXPECT_TRUE(
      FoldEqual("\xe2\x84\xaa"
                "ey",
                "key"));
  EXPECT_FALSE(FoldEqual("nam", "name"));
  EXPECT_FALSE(FoldEqual("n\xc3\xa1me", "name"));
  EXPECT_FALSE(FoldEqual("name_", "name"));
}

TEST(JsonDecodeTest, NestedMapsAndLists) {
  Record r;
  ASSERT_TRUE(Decode(R"({"files":{"a":{"bytes":1,"sha256":"x"},"b":null},
                         "FILES":{"a":{"sha256":"y"}},
                         "list":[{"bytes":5},{"sha256":"z"}]})",
                     kRecordFields, r));
  ASSERT_TRUE(r.files.has_value());
  ASSERT_EQ(r.files->size(), 2u);
  // Each map entry is decoded fresh: the second "a" does not keep the first one's bytes.
  EXPECT_EQ(r.files->at("a").bytes, 0);
  EXPECT_EQ(r.files->at("a").sha256, "y");
  EXPECT_EQ(r.files->at("b").sha256, "");
  ASSERT_EQ(r.list.size(), 2u);
  EXPECT_EQ(r.list[0].bytes, 5);
  EXPECT_EQ(r.list[1].sha256, "z");

  Record empty;
  ASSERT_TRUE(Decode(R"({"files":{}})", kRecordFields, empty));
  ASSERT_TRUE(empty.files.has_value());  // an empty object is not the same as no files
  EXPECT_TRUE(empty.files->empty());
  ASSERT_TRUE(Decode(R"({"files":null})", kRecordFields, empty));
  EXPECT_FALSE(empty.files.has_value());
}

// An input without a value is one error whichever layer reads it: same text, same kind,
// and an offset at the end of the input.
TEST(JsonNoValueTest, SameErrorFromEveryLayer) {
  for (std::string in : {"", "  ", "\n\t"}) {
    Record r;
    const Error errors[] = {Check(in).error(), Parse(in).error(),
                            Decode(in, kRecordFields, r).error()};
    for (const Error& e : errors) {
      EXPECT_EQ(e.text(), "unexpected end of JSON input");
      EXPECT_TRUE(e.Is(kSyntaxError));
      ASSERT_NE(e.As<SyntaxError>(), nullptr);
      EXPECT_EQ(e.As<SyntaxError>()->offset, in.size()) << "input of " << in.size() << " bytes";
    }
  }
}

TEST(JsonDecodeTest, Errors) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"  ", "unexpected end of JSON input"},
      {"[]", "expected an object, found an array"},
      {"\"x\"", "expected an object, found a string"},
      {"{} x", "invalid character 'x' after top-level value"},
      {R"({"count":"12"})", R"(member "count": expected an integer, found a string)"},
      {R"({"count":1.5})", R"(member "count": number 1.5 is not a 64-bit integer)"},
      {R"({"count":1e3})", R"(member "count": number 1e3 is not a 64-bit integer)"},
      {R"({"count":1.0})", R"(member "count": number 1.0 is not a 64-bit integer)"},
      {R"({"count":9223372036854775808})",
       R"(member "count": number 9223372036854775808 is not a 64-bit integer)"},
      {R"({"count":123456789012345678901234567890123456789})",
       R"(member "count": number 12345678901234567890123456789012... is not a 64-bit integer)"},
      {R"({"count":true})", R"(member "count": expected an integer, found a boolean)"},
      {R"({"name":5})", R"(member "name": expected a string, found a number)"},
      {R"({"name":{}})", R"(member "name": expected a string, found an object)"},
      {R"({"files":[]})", R"(member "files": expected an object, found an array)"},
      {R"({"files":{"rows":{"bytes":"1"}}})",
       R"(member "files": member "rows": member "bytes": expected an integer, found a string)"},
      {R"({"list":[{},{"sha256":1}]})",
       R"(member "list": element 1: member "sha256": expected a string, found a number)"},
      {R"({"other":[1,}],"name":"x"})", "invalid character '}' looking for beginning of value"},
      {R"({"name":"x")", "unexpected EOF"},
  };
  for (const Case& c : cases) {
    Record r;
    auto s = Decode(c.in, kRecordFields, r);
    ASSERT_FALSE(s) << c.in;
    EXPECT_EQ(s.error().text(), c.want) << c.in;
  }
  Record r;
  EXPECT_TRUE(Decode(R"({"count":-9223372036854775808})", kRecordFields, r));
  EXPECT_EQ(r.count, INT64_MIN);
  EXPECT_TRUE(Decode(R"({"count":-0})", kRecordFields, r));
  EXPECT_EQ(r.count, 0);
}

// ---- document tree ----

TEST(JsonValueTest, ParseKeepsOrderDuplicatesAndLiterals) {
  auto v = Parse(R"( {"b":[1,2.50,{"c":null}],"a":"x\ty","b":true,"e":{}} )");
  ASSERT_TRUE(v) << v.error().text();
  ASSERT_EQ(v->kind(), Value::Kind::kObject);
  ASSERT_EQ(v->members().size(), 4u);
  EXPECT_EQ(v->members()[0].name, "b");
  const Value& arr = v->members()[0].value;
  ASSERT_EQ(arr.elements().size(), 3u);
  EXPECT_EQ(arr.elements()[1].text(), "2.50");  // numbers keep their literal
  EXPECT_EQ(arr.elements()[1].KindName(), "a number");
  EXPECT_TRUE(arr.elements()[2].Find("c")->is_null());
  EXPECT_EQ(v->Find("a")->text(), "x\ty");
  EXPECT_EQ(v->Find("b")->kind(), Value::Kind::kBool);  // the last duplicate
  EXPECT_TRUE(v->Find("b")->boolean());
  EXPECT_EQ(v->Find("e")->kind(), Value::Kind::kObject);
  EXPECT_EQ(v->Find("missing"), nullptr);

  auto scalar = Parse("-1e5");
  ASSERT_TRUE(scalar);
  EXPECT_EQ(scalar->text(), "-1e5");

  EXPECT_EQ(Parse("").error().text(), "unexpected end of JSON input");
  EXPECT_EQ(Parse("[1] 2").error().text(), "invalid character '2' after top-level value");
  EXPECT_EQ(Parse("{\"a\":[}").error().text(),
            "invalid character '}' looking for beginning of value");
  EXPECT_EQ(Parse("[[1]", 1).error().text(), "nesting depth exceeds 1");
}

// Writing a parsed tree gives the input back without its white space: member order,
// duplicates, number literals and escapes kept.
TEST(JsonValueTest, AppendJsonWritesTheTreeBack) {
  for (std::string_view text :
       {R"({"b":[1,2.50,{"c":null}],"a":"x\ty\u0001\"","b":true,"e":{},"f":[]})", "-1e5", R"("")",
        "false"}) {
    auto v = Parse(text);
    ASSERT_TRUE(v) << text;
    std::string out = "prefix:";
    AppendJSON(out, *v);
    EXPECT_EQ(out, "prefix:" + std::string(text));
  }
}

}  // namespace
}  // namespace av::base::json
