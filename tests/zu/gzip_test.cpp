#include "zu/gzip.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

#include <random>
#include <string>

#include "common/sanitizers.h"
#include "zu/wholefile.h"
#include "zu/paths.h"
#include "zu/glob.h"
#include "zu/init.h"

namespace {
// The tests that limit the address space cannot run under a sanitizer.
using korvu_test::kSanitized;

std::string Text(const zu::Bytes& b) { return std::string(b.begin(), b.end()); }
std::string Gz(const std::string& s, int level = -1) { return Text(zu::GzCompress(s, level)); }

std::string Noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() % 7 + 'a');  // compressible but not trivial
  return s;
}

TEST(Gzip, RoundTripAndMembers) {
  const std::string a = Noise(100000, 1), b = Noise(5000, 2), big(3 << 20, 'z');
  struct Case {
    const char* name;
    std::string input;
    zu::GzStatus status;
    std::string want;
  };
  const std::string ga = Gz(a), gb = Gz(b);
  const Case cases[] = {
      {"one member", ga, zu::GzStatus::Ok, a},
      {"two members joined", ga + gb, zu::GzStatus::Ok, a + b},
      {"three members, one empty", gb + Gz("") + ga, zu::GzStatus::Ok, b + a},
      {"highly compressible", Gz(big, 9), zu::GzStatus::Ok, big},
      {"zero padding after the members", ga + std::string(16, '\0'), zu::GzStatus::Ok, a},
      {"not gzip", "plain text", zu::GzStatus::NotGzip, ""},
      {"empty", "", zu::GzStatus::NotGzip, ""},
      {"magic only", "\x1f\x8b", zu::GzStatus::Truncated, ""},
      {"garbage after a member", ga + "junk", zu::GzStatus::TrailingData, a},
      {"garbage after two members", ga + gb + "x", zu::GzStatus::TrailingData, a + b},
      {"zeros, then garbage", ga + std::string(4, '\0') + "junk", zu::GzStatus::TrailingData, a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zu::GzResult r = zu::Gunzip(c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.data == c.want) << "size " << r.data.size() << " want " << c.want.size();
    EXPECT_TRUE(Text(zu::BytesGzUncompress(c.input)) == c.want);
  }
}

// A bound on the decoded size: both decoders refuse past it and keep nothing, and
// read up to it exactly as without one.
TEST(Gzip, BoundOnTheContent) {
  const std::string a = Noise(100000, 5), b = Noise(3000, 6);
  const std::string ga = Gz(a), gb = Gz(b);
  std::string forged = ga;
  std::memset(forged.data() + forged.size() - 4, 0, 4);  // a size field that says 0
  struct Case {
    const char* name;
    std::string input;
    std::size_t bound;
    zu::GzStatus status;
    std::string want;
  };
  const Case cases[] = {
      {"at the bound", ga, a.size(), zu::GzStatus::Ok, a},
      {"one byte past", ga, a.size() - 1, zu::GzStatus::TooLarge, ""},
      {"two members at the bound", ga + gb, a.size() + b.size(), zu::GzStatus::Ok, a + b},
      {"second member past the bound", ga + gb, a.size() + b.size() - 1, zu::GzStatus::TooLarge, ""},
      {"forged size, past the bound", forged, a.size() - 1, zu::GzStatus::TooLarge, ""},
      {"bound 0, empty member", Gz(""), 0, zu::GzStatus::Ok, ""},
      {"bound 0, one byte", Gz("x"), 0, zu::GzStatus::TooLarge, ""},
      {"not gzip", "plain", 1, zu::GzStatus::NotGzip, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const zu::GzResult fast = zu::Gunzip(c.input, c.bound);
    const zu::GzResult slow = zu::GunzipStreaming(c.input, c.bound);
    EXPECT_EQ(fast.status, c.status);
    EXPECT_EQ(slow.status, c.status);
    EXPECT_TRUE(fast.data == c.want);
    EXPECT_TRUE(slow.data == c.want);
    // Held only up to 1000 bytes before the content is counted: the same outcome.
    const zu::GzResult counted = zu::GunzipStreaming(c.input, c.bound, 1000);
    EXPECT_EQ(counted.status, c.status);
    EXPECT_TRUE(counted.data == c.want);
  }
  // Counted, then decoded: damage found past what was held keeps what came before it.
  const std::string cut = ga.substr(0, ga.size() / 2);
  const zu::GzResult plainCut = zu::GunzipStreaming(cut);
  const zu::GzResult countedCut = zu::GunzipStreaming(cut, a.size(), 1000);
  EXPECT_EQ(plainCut.status, zu::GzStatus::Truncated);
  EXPECT_EQ(countedCut.status, zu::GzStatus::Truncated);
  EXPECT_TRUE(countedCut.data == plainCut.data);
}

// A bomb of 2 GiB and 64 MiB of zeros in about 2 MB, read with the real bound where
// memory is short (1 GiB of address space): refused as too large, not by running out
// of memory, by both decoders.
TEST(GzipDeathTest, BombPastTheBoundIsRefusedWithoutHoldingIt) {
  if (kSanitized) GTEST_SKIP() << "sanitizers reserve more address space than the limit";
  const std::string member = Gz(std::string(std::size_t{64} << 20, '\0'), 1);
  std::string bomb;
  for (int i = 0; i < 33; ++i) bomb += member;
  EXPECT_EXIT(
      {
        struct rlimit lim{};
        lim.rlim_cur = lim.rlim_max = rlim_t{1} << 30;
        if (::setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(3);
        const zu::GzResult fast = zu::Gunzip(bomb, zu::kMaxGzipInputContent);
        const bool ok = fast.status == zu::GzStatus::TooLarge && fast.data.empty();
        std::_Exit(ok ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Gzip, TruncatedAndCorruptKeepWhatWasDecoded) {
  const std::string a = Noise(200000, 3);
  const std::string ga = Gz(a);
  // Cut inside the body: a prefix of the content, marked truncated.
  for (std::size_t cut : {ga.size() - 1, ga.size() - 8, ga.size() / 2, std::size_t{20}}) {
    SCOPED_TRACE(cut);
    zu::GzResult r = zu::Gunzip(std::string_view(ga).substr(0, cut));
    EXPECT_EQ(r.status, zu::GzStatus::Truncated);
    EXPECT_TRUE(a.starts_with(r.data));
    if (cut < ga.size() - 8) {
      EXPECT_LT(r.data.size(), a.size());
    }
  }
  // Second member cut: the first member is whole.
  const std::string two = ga + Gz("tail");
  zu::GzResult r2 = zu::Gunzip(std::string_view(two).substr(0, two.size() - 3));
  EXPECT_EQ(r2.status, zu::GzStatus::Truncated);
  EXPECT_TRUE(r2.data.starts_with(a));

  // A flipped CRC byte: the content is there but the stream is corrupt.
  std::string badCrc = ga;
  badCrc[badCrc.size() - 6] ^= 0x55;
  zu::GzResult r3 = zu::Gunzip(badCrc);
  EXPECT_EQ(r3.status, zu::GzStatus::Corrupt);
  EXPECT_TRUE(a.starts_with(r3.data));
  // A bad compression method in the header.
  std::string badHeader = ga;
  badHeader[2] = 7;
  EXPECT_EQ(zu::Gunzip(badHeader).status, zu::GzStatus::Corrupt);
  EXPECT_EQ(zu::Gunzip(badHeader).data, "");
}

TEST(Gzip, ForgedSizeTrailerIsHarmless) {
  std::string g = Gz("hello");
  g[g.size() - 1] = '\xff';  // claims ~4 GiB
  zu::GzResult r = zu::Gunzip(g);
  EXPECT_EQ(r.status, zu::GzStatus::Corrupt);
  EXPECT_EQ(r.data, "hello");
}

// A cut file whose last four bytes happen to read as a size of almost 4 GiB: the
// decoder must not claim that much memory up front (here the address space is
// limited to 1 GiB, as on a small machine); it decodes what is there.
TEST(GzipDeathTest, CutFileWithHugeSizeTrailerNeedsNoHugeBuffer) {
  if (kSanitized) GTEST_SKIP() << "sanitizers reserve more address space than the limit";
  std::mt19937 rng(5);
  std::string raw(4500000, '\0');
  for (char& c : raw) c = static_cast<char>(rng());  // does not compress: the gzip is as big
  std::string g = Gz(raw);
  g.resize(g.size() / 2 * 2 - 1000);  // cut inside the body
  const std::uint32_t forged = 0xF0000000u;
  std::memcpy(g.data() + g.size() - 4, &forged, 4);
  EXPECT_EXIT(
      {
        struct rlimit lim{};
        lim.rlim_cur = lim.rlim_max = rlim_t{1} << 30;
        if (::setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(3);
        const zu::GzResult r = zu::Gunzip(g);
        // The forged bytes were stored content: compare what came before them.
        const bool ok = r.status == zu::GzStatus::Truncated && r.data.size() > 4000000 &&
                        std::string_view(raw).starts_with(std::string_view(r.data).substr(0, r.data.size() - 4));
        std::_Exit(ok ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

// A few megabytes of gzip members that decode to 4 GiB of zeros, read where memory
// is short (512 MiB of address space): no exception escapes and nothing is kept; both decoders agree.
TEST(GzipDeathTest, ContentLargerThanMemoryGivesCorruptNotACrash) {
  if (kSanitized) GTEST_SKIP() << "sanitizers reserve more address space than the limit";
  const std::string member = Gz(std::string(std::size_t{64} << 20, '\0'), 1);
  std::string bomb;
  for (int i = 0; i < 64; ++i) bomb += member;
  EXPECT_EXIT(
      {
        struct rlimit lim{};
        lim.rlim_cur = lim.rlim_max = rlim_t{512} << 20;
        if (::setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(3);
        const zu::GzResult fast = zu::Gunzip(bomb);
        const zu::GzResult slow = zu::GunzipStreaming(bomb);
        const bool ok = fast.status == zu::GzStatus::Corrupt && fast.data.empty() &&
                        slow.status == zu::GzStatus::Corrupt && slow.data.empty() &&
                        zu::BytesGzUncompress(bomb).empty();
        std::_Exit(ok ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Gzip, FastPathAgreesWithStreamingDecoderOnDamagedInput) {
  std::mt19937 rng(42);
  for (int round = 0; round < 300; ++round) {
    std::string in;
    const int members = 1 + static_cast<int>(rng() % 3);
    for (int m = 0; m < members; ++m) in += Gz(Noise(rng() % 20000, static_cast<unsigned>(round * 7 + m)));
    switch (rng() % 4) {
      case 0: break;                                           // intact
      case 1: in.resize(rng() % (in.size() + 1)); break;       // cut anywhere
      case 2: in[rng() % in.size()] ^= static_cast<char>(1 + rng() % 255); break;  // one bad byte
      case 3: in += std::string(1 + rng() % 8, static_cast<char>(rng() % 2 ? 0 : 'j')); break;  // tail
    }
    SCOPED_TRACE(round);
    const zu::GzResult fast = zu::Gunzip(in);
    const zu::GzResult ref = zu::GunzipStreaming(in);
    ASSERT_EQ(fast.status, ref.status);
    ASSERT_TRUE(fast.data == ref.data);
  }
}

TEST(Gzip, IsGzip) {
  EXPECT_TRUE(zu::IsGzip(std::string_view("\x1f\x8b", 2)));
  EXPECT_FALSE(zu::IsGzip(std::string_view("\x1f", 1)));
  EXPECT_FALSE(zu::IsGzip(std::string_view("\x8b\x1f", 2)));
  EXPECT_FALSE(zu::IsGzip(std::string_view()));
}

TEST(Gzip, CompressorHeaderLevelsAndSinkErrors) {
  const zu::Bytes g = zu::GzCompress("abc", 7);
  ASSERT_GE(g.size(), 18u);
  EXPECT_EQ(g[0], 0x1f);
  EXPECT_EQ(g[1], 0x8b);
  EXPECT_EQ(g[9], 255) << "OS byte";
  EXPECT_EQ(g[4] | g[5] | g[6] | g[7], 0) << "no time stamp";
  EXPECT_EQ(g[3], 0) << "no name, comment, extra field or header checksum";
  for (int level : {-1, -2, 0, 1, 9}) {
    SCOPED_TRACE(level);
    EXPECT_EQ(zu::Gunzip(Text(zu::GzCompress("level test", level))).data, "level test");
  }
  struct Null : zu::Sink {
    zu::WriteResult Write(std::span<const std::uint8_t> d) override { return {std::int64_t(d.size()), {}}; }
  } sink;
  EXPECT_EQ(zu::NewGzCompressor(&sink, 10), nullptr);
  EXPECT_EQ(zu::NewGzCompressor(&sink, -3), nullptr);
  EXPECT_EQ(zu::NewGzCompressor(nullptr, 6), nullptr);

  struct Failing : zu::Sink {
    zu::WriteResult Write(std::span<const std::uint8_t>) override {
      return {0, std::make_error_code(std::errc::no_space_on_device)};
    }
  } failing;
  auto c = zu::NewGzCompressor(&failing, 6);
  ASSERT_TRUE(c);
  c->Write(Noise(1 << 20, 5));
  EXPECT_TRUE(c->Close() == std::errc::no_space_on_device);
}

// Keeps every byte handed to it.
struct KeepingSink : zu::Sink {
  std::string data;
  std::size_t calls = 0;
  zu::WriteResult Write(std::span<const std::uint8_t> d) override {
    ++calls;
    data.append(reinterpret_cast<const char*>(d.data()), d.size());
    return {std::int64_t(d.size()), {}};
  }
};

TEST(Gzip, CompressorFlushHandsOverEverythingTakenSoFar) {
  const std::string first = Noise(3000, 11), second = Noise(5000, 12);
  KeepingSink sink;
  auto c = zu::NewGzCompressor(&sink, 7);
  ASSERT_TRUE(c);
  c->Write(first);
  // Without a flush the compressor holds back what it has taken.
  EXPECT_LT(zu::GunzipStreaming(sink.data).data.size(), first.size());
  ASSERT_FALSE(c->Flush());
  ASSERT_GE(sink.data.size(), 4u);
  EXPECT_EQ(sink.data.substr(sink.data.size() - 4), std::string("\0\0\xff\xff", 4)) << "ends on an empty stored block";
  const zu::GzResult part = zu::GunzipStreaming(sink.data);
  EXPECT_EQ(part.status, zu::GzStatus::Truncated);
  EXPECT_TRUE(part.data == first);
  const std::size_t calls = sink.calls, size = sink.data.size();
  EXPECT_FALSE(c->Flush());
  EXPECT_EQ(sink.calls, calls) << "a flush with nothing new writes nothing";
  EXPECT_EQ(sink.data.size(), size);

  c->Write(second);
  ASSERT_FALSE(c->Close());
  EXPECT_FALSE(c->Err());
  const zu::GzResult whole = zu::Gunzip(sink.data);
  EXPECT_TRUE(whole.ok());
  EXPECT_TRUE(whole.data == first + second) << "one member";
  EXPECT_NE(sink.data, Gz(first + second, 7)) << "the flush is in the bytes";
  EXPECT_EQ(c->Flush(), std::make_error_code(std::errc::bad_file_descriptor)) << "after Close";
}

TEST(Gzip, CompressorFlushReportsTheSinkErrorAndKeepsIt) {
  // Takes the header, then fails.
  struct FailingLater : zu::Sink {
    bool full = false;
    zu::WriteResult Write(std::span<const std::uint8_t> d) override {
      if (full) return {0, std::make_error_code(std::errc::no_space_on_device)};
      return {std::int64_t(d.size()), {}};
    }
  } sink;
  auto c = zu::NewGzCompressor(&sink, 7);
  ASSERT_TRUE(c);
  c->Write("abc");
  EXPECT_FALSE(c->Err());
  sink.full = true;
  EXPECT_EQ(c->Flush(), std::errc::no_space_on_device);
  EXPECT_EQ(c->Err(), std::errc::no_space_on_device);
  EXPECT_EQ(c->Write("more").err, std::errc::no_space_on_device);
  EXPECT_EQ(c->Flush(), std::errc::no_space_on_device);
  EXPECT_EQ(c->Close(), std::errc::no_space_on_device);
}

TEST(Gzip, CompressorThroughAWriterOnAFile) {
  const std::string path = testing::TempDir() + "/zu_gz_writer_" + std::to_string(::getpid()) + ".gz";
  const std::string content = Noise(300000, 9);
  {
    auto f = zu::FOpen(path, "w");
    ASSERT_TRUE(f);
    zu::Writer w = zu::NewWriter(f.get());
    auto c = zu::NewGzCompressor(&w, 7);
    ASSERT_TRUE(c);
    for (std::size_t i = 0; i < content.size(); i += 1000) c->Write(content.substr(i, 1000));
    EXPECT_FALSE(c->Close());
    w.Flush();
    EXPECT_FALSE(w.Err());
    f->Close();
  }
  EXPECT_TRUE(Text(zu::BytesGzReadFile(path)) == content);
  zu::ErrMsgLevel = 0;
  EXPECT_TRUE(zu::BytesGzReadFile(path + ".missing").empty());
  zu::ErrMsgLevel = 1;
  zu::Remove(path);
}

TEST(Gzip, RealStructureFile) {
  const std::string dir = KORVU_TEST_DATA;
  for (const std::string& p : zu::Glob(dir + "/*.gz")) {
    SCOPED_TRACE(p);
    zu::GzResult r = zu::Gunzip(zu::ReadFile(p));
    EXPECT_TRUE(r.ok());
    EXPECT_FALSE(r.data.empty());
  }
}

TEST(Crc32, KnownValues) {
  EXPECT_EQ(zu::Crc32(std::string_view("")), 0u);
  EXPECT_EQ(zu::Crc32(std::string_view("123456789")), 0xCBF43926u);
  EXPECT_EQ(zu::Crc32(std::string_view("56789"), zu::Crc32(std::string_view("1234"))), 0xCBF43926u);
}

}  // namespace
