/*
 * Drives zu::Writer against a recording sink to pin down when it buffers, when it flushes, when it
 * writes straight through, and how a short or failed sink write sticks. RecordingSink logs the
 * size of every Write call and can take only part of each call or fail after some calls. The
 * tables compare those logs and Buffered() with expected values. The last tests use NewWriter with
 * no file, and with a real file opened by FOpen.
 */
#include "zu/writer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "zu/fd.h"
#include "zu/wholefile.h"
#include "zu/paths.h"

namespace {

// Records the size of every call; accepts at most `accept` bytes per call (all when
// negative) and reports `fail` once `failAfter` calls have succeeded.
class RecordingSink : public zu::Sink {
 public:
  std::vector<std::size_t> calls;
  std::string data;
  long accept = -1;
  int failAfter = -1;
  std::error_code fail = std::make_error_code(std::errc::no_space_on_device);

  zu::WriteResult Write(std::span<const std::uint8_t> d) override {
    calls.push_back(d.size());
    // calls.size() is counted after the push, so failAfter 0 already fails the first call.
    if (failAfter >= 0 && static_cast<int>(calls.size()) > failAfter) return {0, fail};
    // An accept of 0 returns 0 bytes with no error, which is how the short-write cases are built.
    std::size_t n = accept < 0 ? d.size() : std::min<std::size_t>(d.size(), static_cast<std::size_t>(accept));
    data.append(reinterpret_cast<const char*>(d.data()), n);
    return {static_cast<std::int64_t>(n), {}};
  }
};

std::string Bytes(std::size_t n, char c = 'x') { return std::string(n, c); }

TEST(Writer, CallSizesOfBufferedAndDirectWrites) {
  struct Case {
    const char* name;
    std::size_t prefill;  // bytes written (and kept) first
    std::size_t size;
    bool asString;
    std::vector<std::size_t> calls;
    std::size_t buffered;
  };
  // A full buffer reaches the sink as one 9216-byte call. "Top up, flush, then direct": the
  // prefill of 10 leaves 9206 free, those are copied, 9216 are flushed, and the remaining 10794
  // bytes are still larger than the buffer, so they go in one direct call. WriteString never
  // writes directly: its 20000 bytes become two full flushes and 1568 buffered bytes.
  const Case cases[] = {
      {"exact free space stays buffered", 0, zu::WriterBufSize, false, {}, zu::WriterBufSize},
      {"exact free space after prefill", 10, zu::WriterBufSize - 10, false, {}, zu::WriterBufSize},
      {"top up, flush, then direct", 10, 20000, false, {9216, 10794}, 0},
      {"empty buffer long write goes direct", 0, 20000, false, {20000}, 0},
      {"one byte over free space", 10, zu::WriterBufSize - 9, false, {9216}, 1},
      {"string always through buffer", 0, 20000, true, {9216, 9216}, 1568},
      {"string after prefill", 10, 9206, true, {}, 9216},
      {"string one byte over", 10, 9207, true, {9216}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    zu::Writer w(&sink);
    if (c.prefill) {
      ASSERT_EQ(w.Write(Bytes(c.prefill, 'p')).n, static_cast<std::int64_t>(c.prefill));
    }
    const std::string in = Bytes(c.size, 'q');
    zu::WriteResult r = c.asString ? w.WriteString(in) : w.Write(in);
    EXPECT_EQ(r.n, static_cast<std::int64_t>(c.size));
    EXPECT_FALSE(r.err);
    EXPECT_EQ(sink.calls, c.calls);
    EXPECT_EQ(w.Buffered(), c.buffered);
    w.Flush();
    // After Flush the sink must hold the prefill followed by the input, whichever path each part
    // took.
    EXPECT_EQ(sink.data, Bytes(c.prefill, 'p') + in) << "order of bytes";
  }
}

TEST(Writer, BufferSizeGivenAtConstruction) {
  // Two writes of 40000 bytes, then a flush: the buffer size decides the sink's calls.
  struct Case {
    const char* name;
    std::size_t bufSize;
    bool asString;
    std::vector<std::size_t> calls;
  };
  // For 64 KiB the first 40000 stay buffered, the second write tops up 25536, flushes 65536 and
  // keeps 14464 for the final flush. A size of 0 acts as a 1-byte buffer, so Write goes direct,
  // while WriteString passes through the buffer one byte at a time.
  const Case cases[] = {
      {"64 KiB: top up, flush, rest kept", 65536, false, {65536, 14464}},
      {"64 KiB string", 65536, true, {65536, 14464}},
      {"larger than both writes", 100000, false, {80000}},
      {"smaller: direct writes", 1000, false, {40000, 40000}},
      {"0 counts as 1", 0, false, {40000, 40000}},
      {"0 counts as 1, string byte by byte", 0, true, std::vector<std::size_t>(80000, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    zu::Writer w(&sink, nullptr, c.bufSize);
    const std::string a = Bytes(40000, 'a'), b = Bytes(40000, 'b');
    for (const std::string* in : {&a, &b}) {
      const zu::WriteResult r = c.asString ? w.WriteString(*in) : w.Write(*in);
      EXPECT_EQ(r.n, 40000);
      EXPECT_FALSE(r.err);
    }
    w.Flush();
    EXPECT_EQ(sink.calls, c.calls);
    EXPECT_EQ(sink.data, a + b);
  }
}

TEST(Writer, FlushOnEmptyWriterDoesNotCallSink) {
  RecordingSink sink;
  zu::Writer w(&sink);
  w.Flush();
  // An empty write adds nothing, so the second Flush still has nothing to send.
  w.Write(std::string_view());
  w.Flush();
  EXPECT_TRUE(sink.calls.empty());
}

TEST(Writer, ShortWriteKeepsTailAndSticks) {
  RecordingSink sink;
  sink.accept = 100;
  zu::Writer w(&sink);
  std::string in;
  // The repeating a..z pattern lets the kept tail be checked for its position, not just its
  // length.
  for (std::size_t i = 0; i < zu::WriterBufSize; ++i) in += static_cast<char>('a' + i % 26);
  ASSERT_EQ(w.Write(in).n, static_cast<std::int64_t>(in.size()));
  // The sink takes 100 of the 9216 bytes; the Writer keeps the other 9116 and records
  // ShortWriteError.
  w.Flush();
  ASSERT_EQ(sink.calls, std::vector<std::size_t>{9216});
  EXPECT_EQ(w.Err(), zu::ShortWriteError());
  ASSERT_EQ(w.Buffered(), 9116u);
  auto kept = w.BufferedBytes();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept.data()), kept.size()), in.substr(100));

  // Failed for good: nothing taken, the sink never called again.
  const struct {
    const char* name;
    bool asString;
    std::size_t size;
  } later[] = {{"write small", false, 5}, {"write empty", false, 0}, {"string", true, 5}, {"big", false, 30000}};
  // Once the error is recorded, every later write, even an empty one, takes 0 bytes and returns
  // that error.
  for (const auto& c : later) {
    SCOPED_TRACE(c.name);
    zu::WriteResult r = c.asString ? w.WriteString(Bytes(c.size)) : w.Write(Bytes(c.size));
    EXPECT_EQ(r.n, 0);
    EXPECT_EQ(r.err, zu::ShortWriteError());
  }
  w.Flush();
  // Flush does not retry the kept bytes after the error.
  EXPECT_EQ(sink.calls.size(), 1u);
  EXPECT_EQ(w.Buffered(), 9116u);
}

TEST(Writer, SinkErrorDuringLongWriteReportsBytesTakenInThatCall) {
  RecordingSink sink;
  sink.failAfter = 0;  // the first call fails
  zu::Writer w(&sink);
  ASSERT_EQ(w.Write(Bytes(16)).n, 16);
  // Tops up the buffer (9200 bytes copied), the flush fails: the call took 9200.
  zu::WriteResult r = w.Write(Bytes(20000));
  // The 16 buffered bytes plus 9200 fill the 9216-byte buffer; the flush fails, so the other 10800
  // bytes are never taken.
  EXPECT_EQ(r.n, 9200);
  EXPECT_EQ(r.err, std::make_error_code(std::errc::no_space_on_device));
  // The sink error sticks like a short write does.
  EXPECT_EQ(w.Write(Bytes(1)).n, 0);
}

TEST(Writer, DirectWriteTakingPartOffersTheRestAgain) {
  // A direct write that takes part of the input without an error counts that part and
  // goes on; only a sink that takes nothing at all ends in a short-write error.
  struct Case {
    const char* name;
    long accept;
    std::int64_t taken;
    std::vector<std::size_t> calls;
    std::size_t buffered;
    bool shortWrite;
  };
  // With 5000 per call the sink is offered 20000, then 15000, then 10000. The last 5000 bytes fit
  // the buffer and are kept, so all 20000 count as taken. With 10000 per call two calls take
  // everything.
  const Case cases[] = {
      {"takes 5000 per call", 5000, 20000, {20000, 15000, 10000}, 5000, false},
      {"takes 10000 per call", 10000, 20000, {20000, 10000}, 0, false},
      {"takes nothing", 0, 0, {20000}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    sink.accept = c.accept;
    zu::Writer w(&sink);
    const std::string in = Bytes(20000, 'd');
    zu::WriteResult r = w.Write(in);
    EXPECT_EQ(r.n, c.taken);
    EXPECT_EQ(r.err, c.shortWrite ? zu::ShortWriteError() : std::error_code());
    EXPECT_EQ(sink.calls, c.calls);
    EXPECT_EQ(w.Buffered(), c.buffered);
    if (!c.shortWrite) {
      // Letting the sink take everything lets Flush empty the buffer so that the full output can
      // be compared.
      sink.accept = -1;
      w.Flush();
      EXPECT_EQ(sink.data, in) << "nothing lost, nothing doubled";
    }
  }
}

TEST(Writer, NoFileBuffersThenFailsWithInvalidArgument) {
  zu::Writer w = zu::NewWriter(nullptr);
  EXPECT_EQ(w.Write(Bytes(100)).n, 100);
  EXPECT_FALSE(w.Write(Bytes(100)).err);
  // 100 + 100 + 9016 = 9216 fills the buffer exactly, and a full buffer is only flushed by the
  // next write or by Flush.
  EXPECT_EQ(w.WriteString(Bytes(9016)).n, 9016);  // exactly full: no flush yet
  EXPECT_FALSE(w.Err());
  w.Flush();
  // With no file the flush fails with invalid_argument, and that error then sticks.
  EXPECT_EQ(w.Err(), std::make_error_code(std::errc::invalid_argument));
  zu::WriteResult r = w.WriteString("x");
  EXPECT_EQ(r.n, 0);
  EXPECT_EQ(r.err, std::make_error_code(std::errc::invalid_argument));
  EXPECT_EQ(w.Fp(), nullptr);
}

TEST(Writer, NoFileLongWriteFailsAtOnce) {
  zu::Writer w = zu::NewWriter(nullptr);
  // 20000 bytes into an empty buffer go direct, so the missing file fails the call at once with
  // nothing taken.
  zu::WriteResult r = w.Write(Bytes(20000));
  EXPECT_EQ(r.n, 0);
  EXPECT_EQ(r.err, std::make_error_code(std::errc::invalid_argument));
}

TEST(Writer, WritesThroughAFileAndKeepsItOpen) {
  // The process id keeps concurrent test runs from sharing the file.
  const std::string path = testing::TempDir() + "/zu_writer_file_" + std::to_string(::getpid()) + ".txt";
  auto f = zu::FOpen(path, "w");
  ASSERT_TRUE(f);
  zu::Writer w = zu::NewWriter(f.get());
  EXPECT_EQ(w.Fp(), f.get());
  std::string expect;
  for (int i = 0; i < 3000; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    w.WriteString(line);
    expect += line;
  }
  // These 50000 bytes exceed the buffer and follow the buffered lines, so expect also checks that
  // the buffer is sent before the direct write.
  w.Write(Bytes(50000, 'z'));
  expect += Bytes(50000, 'z');
  w.Flush();
  EXPECT_FALSE(w.Err());
  // The file must still be open after the Writer's Flush, because the Writer never closes it.
  EXPECT_GE(f->Fd(), 0) << "the Writer never closes its file";
  ASSERT_TRUE(f->Close());
  EXPECT_EQ(zu::ReadFile(path), expect);
  zu::Remove(path);
}

}  // namespace
