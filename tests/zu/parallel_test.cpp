// GCC 12 warns falsely (-Wrestrict) on "literal" + std::string at -O2.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
#include "zu/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <chrono>
#include <numeric>
#include <set>
#include <string>
#include <thread>

#include "common/waits.h"

namespace {

// Records, per worker, the indices it saw in order.
struct Trace {
  std::mutex mu;
  // Keyed by worker, so comparing with an expected map checks both the split and each worker's
  // visiting order.
  std::map<std::size_t, std::vector<std::size_t>> byWorker;
  void Add(std::size_t w, std::size_t i) {
    // Workers call Add concurrently, so the lock keeps map insertions and push_back from racing.
    std::lock_guard lk(mu);
    byWorker[w].push_back(i);
  }
};

TEST(Parallel, InterlacedSplitTable) {
  using Chunks = std::map<std::size_t, std::vector<std::size_t>>;
  struct Case {
    std::size_t count;
    std::int64_t n;
    Chunks want;
  };
  // Item i goes to worker i % n, and each worker visits its items in ascending order: 10 items
  // over 3 workers give {0,3,6,9}, {1,4,7}, {2,5,8}. An n below 1 means a single worker, an n
  // above the count is cut to the count, and zero items make no calls.
  const Case cases[] = {
      {10, 3, {{0, {0, 3, 6, 9}}, {1, {1, 4, 7}}, {2, {2, 5, 8}}}},
      {2, 8, {{0, {0}}, {1, {1}}}},
      {4, 0, {{0, {0, 1, 2, 3}}}},
      {4, -5, {{0, {0, 1, 2, 3}}}},
      {3, 1, {{0, {0, 1, 2}}}},
      {0, 4, {}},
      {0, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " items, n=" + std::to_string(c.n));
    std::vector<std::string> list(c.count);
    for (std::size_t i = 0; i < c.count; ++i) list[i] = "s" + std::to_string(i);
    Trace t;
    std::atomic<int> calls{0};
    // Each call must get the element at its own index by reference; calls is atomic because
    // workers increment it at the same time.
    zu::Go_ThreadsMappedSlice([&](std::size_t w, std::size_t i, std::string& x) {
      EXPECT_EQ(x, "s" + std::to_string(i));
      t.Add(w, i);
      ++calls;
    }, list, c.n);
    EXPECT_EQ(t.byWorker, c.want);
    EXPECT_EQ(calls.load(), static_cast<int>(c.count));

    Trace t2;
    // ParallelFor passes (index, worker), the reverse of the Go_ forms, and must split the items
    // exactly the same way.
    zu::ParallelFor(c.count, c.n, [&](std::size_t i, std::size_t w) { t2.Add(w, i); });
    EXPECT_EQ(t2.byWorker, c.want);
  }
}

TEST(Parallel, FormsPassTheRightArguments) {
  std::vector<int> list(7);
  std::iota(list.begin(), list.end(), 100);
  // fn(x): each element once, by reference (writes reach the caller's list).
  zu::Go_Slice([](int& x) { x += 1000; }, list, 3);
  EXPECT_EQ(list[0], 1100);
  EXPECT_EQ(list[6], 1106);
  // fn(i, x)
  std::vector<int> seen(7, -1);
  zu::Go_MappedSlice([&](std::size_t i, const int& x) { seen[i] = x; }, list, 2);
  EXPECT_EQ(seen, list);
  // fn(w, x) over integers
  const std::vector<std::int64_t> ints{5, 6, 7, 8, 9};
  Trace t;
  // Two workers split the integers by position: 5, 7 and 9 go to worker 0, and 6 and 8 to worker
  // 1.
  zu::Go_ThreadsMappedInts([&](std::size_t w, std::int64_t x) { t.Add(w, static_cast<std::size_t>(x)); }, ints, 2);
  EXPECT_EQ(t.byWorker[0], (std::vector<std::size_t>{5, 7, 9}));
  EXPECT_EQ(t.byWorker[1], (std::vector<std::size_t>{6, 8}));
  // extra values
  int extra = 3;
  std::atomic<int> sum{0};
  // The extra value reaches every one of the 7 calls: 7 * 3 = 21.
  zu::Go_ThreadsMappedSlice_WithArg([&](std::size_t, std::size_t, int& x, int& a) { sum += a; }, list, 4, extra);
  EXPECT_EQ(sum.load(), 21);
  std::vector<int> extras{1, 2};
  sum = 0;
  // e[1] is 2 on each of the 7 calls: 7 * 2 = 14.
  zu::Go_ThreadsMappedSlice_WithArgs([&](std::size_t, std::size_t, int&, std::vector<int>& e) { sum += e[1]; }, list,
                                     4, extras);
  EXPECT_EQ(sum.load(), 14);
}

TEST(Parallel, DispatcherChoosesByForm) {
  std::vector<std::string> list{"a", "b", "c"};
  std::vector<int> got(3, 0);
  // A function taking only an index is given indices, not elements.
  zu::Go([&](std::size_t i) { got[i] = 1; }, list, 2);  // index form
  EXPECT_EQ(got, (std::vector<int>{1, 1, 1}));
  std::string joined(3, ' ');
  zu::Go([&](std::size_t i, std::string& x) { joined[i] = x[0]; }, list, 2);
  EXPECT_EQ(joined, "abc");
  Trace t;
  zu::Go([&](std::size_t w, std::size_t i, std::string&) { t.Add(w, i); }, list, 2);
  // Three items over two workers: worker 1 gets only index 1.
  EXPECT_EQ(t.byWorker[1], std::vector<std::size_t>{1});
  // The element-only form gets a reference, so the append reaches list itself.
  zu::Go([&](std::string& x) { x += "!"; }, list, 3);
  EXPECT_EQ(list[2], "c!");
  // For a list of integers fn(int) is the index form and fn(int, int) the (index,
  // element) form: the forms are tested in that order.
  std::vector<std::int64_t> ints{10, 20, 30};
  std::vector<std::size_t> idx;
  std::mutex mu;
  zu::Go([&](std::size_t i) {
    std::lock_guard lk(mu);
    idx.push_back(i);
  }, ints, 1);
  // With one worker the indices arrive in order.
  EXPECT_EQ(idx, (std::vector<std::size_t>{0, 1, 2}));
  std::vector<std::int64_t> pairs(3, -1);
  zu::Go([&](std::size_t i, std::int64_t x) { pairs[i] = x; }, ints, 2);
  EXPECT_EQ(pairs, ints);
  // The element type counts exactly: fn(int, int) over int64 elements is not fn(int,
  // element), so it is the (worker, index) form.
  Trace t3;
  zu::Go([&](int w, int i) { t3.Add(static_cast<std::size_t>(w), static_cast<std::size_t>(i)); }, ints, 2);
  // Three items over two workers: indices 0 and 2 go to worker 0, and index 1 to worker 1.
  EXPECT_EQ(t3.byWorker, (std::map<std::size_t, std::vector<std::size_t>>{{0, {0, 2}}, {1, {1}}}));
}

TEST(Parallel, DispatcherMatchesParameterTypesExactly) {
  // fn(int, int) over a list that is not of integers: (worker, index).
  std::vector<std::string> names{"a", "b", "c", "d", "e"};
  Trace t;
  zu::Go([&](std::size_t w, std::size_t i) { t.Add(w, i); }, names, 2);
  EXPECT_EQ(t.byWorker, (std::map<std::size_t, std::vector<std::size_t>>{{0, {0, 2, 4}}, {1, {1, 3}}}));

  // A float list: fn(double) gets the elements, fn(int) the indices, although
  // either parameter would accept the other by conversion.
  std::vector<double> xs{0.5, 1.5, 2.5};
  std::vector<double> got(3, 0);
  // Truncating each element also gives its own slot: 0.5 -> 0, 1.5 -> 1, 2.5 -> 2.
  zu::Go([&](double x) { got[static_cast<std::size_t>(x)] = x; }, xs, 3);
  EXPECT_EQ(got, xs);
  std::vector<int> hit(3, 0);
  zu::Go([&](int i) { hit[static_cast<std::size_t>(i)] = 1; }, xs, 3);
  EXPECT_EQ(hit, (std::vector<int>{1, 1, 1}));
  std::vector<double> byIdx(3, 0);
  zu::Go([&](std::size_t i, const double& x) { byIdx[i] = x; }, xs, 2);
  EXPECT_EQ(byIdx, xs);

  // An element parameter of another type that takes the element.
  std::string firsts(5, ' ');
  // string_view takes a std::string element by conversion and still counts as the element
  // parameter.
  zu::Go([&](std::size_t i, std::string_view x) { firsts[i] = x[0]; }, names, 2);
  EXPECT_EQ(firsts, "abcde");
  std::atomic<std::size_t> len{0};
  zu::Go([&](std::string_view x) { len += x.size(); }, names, 2);
  EXPECT_EQ(len.load(), 5u);

  // A plain function and a function object work the same way.
  struct Obj {
    std::vector<int>* out;
    void operator()(std::size_t w, std::size_t i, double&) const { (*out)[i] = static_cast<int>(w); }
  };
  std::vector<int> workers(3, -1);
  zu::Go(Obj{&workers}, xs, 2);
  // Indices 0 and 2 run on worker 0 and index 1 on worker 1, so each slot records its worker.
  EXPECT_EQ(workers, (std::vector<int>{0, 1, 0}));
}

TEST(Parallel, ChunksOfTheSplit) {
  const std::vector<char> list{'a', 'b', 'c', 'd', 'e'};
  auto m = zu::SliceInterlacedMappedChunk(list, 2);
  ASSERT_TRUE(m);
  // Per chunk, idx keeps the original positions beside the copied elements, in the same
  // round-robin order.
  EXPECT_EQ(m->idx, (std::vector<std::vector<std::size_t>>{{0, 2, 4}, {1, 3}}));
  EXPECT_EQ(m->chunks, (std::vector<std::vector<char>>{{'a', 'c', 'e'}, {'b', 'd'}}));
  // A worker count of zero or less gives no result at all.
  EXPECT_FALSE(zu::SliceInterlacedMappedChunk(list, 0));
  EXPECT_FALSE(zu::SliceInterlacedChunk(list, -1));
  EXPECT_EQ(zu::SliceInterlacedChunk(list, 9)->size(), 5u) << "no empty chunk";
  // An empty list still gives one empty chunk.
  EXPECT_EQ(zu::SliceInterlacedChunk(std::vector<char>{}, 1)->size(), 1u);
}

TEST(Parallel, WorkersRunAtTheSameTimeAndAllJoin) {
  // Each worker waits until all have started: this only ends when they run concurrently.
  std::atomic<int> started{0};
  std::atomic<int> done{0};
  std::atomic<int> met{0};
  // Four items over four workers gives each worker one item, so started reaches 4 only if all four
  // run at once.
  zu::ParallelFor(4, 4, [&](std::size_t, std::size_t) {
    ++started;
    // The result of WaitUntil is summed, so met counts the workers whose wait ended with all four
    // started.
    met += korvu_test::WaitUntil([&] { return started.load() == 4; });
    // The sleep keeps workers busy after they meet, so done shows that ParallelFor waited for the
    // late finishers.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ++done;
  });
  EXPECT_EQ(met.load(), 4) << "the workers did not all run at once";
  EXPECT_EQ(done.load(), 4) << "every worker finished before return";
}

TEST(Parallel, ResultsDoNotDependOnThreadCount) {
  std::vector<double> ref;
  for (std::int64_t n : {1, 2, 3, 8, 64}) {
    std::vector<double> out(1000);
    // Each index writes only its own slot, so every worker count, up to 64, must produce the same
    // values.
    zu::ParallelFor(out.size(), n, [&](std::size_t i, std::size_t) { out[i] = std::sqrt(double(i)) * 0.1; });
    if (ref.empty()) ref = out;
    EXPECT_EQ(out, ref) << n;
  }
}

TEST(Parallel, ExceptionIsRethrownAfterJoin) {
  std::atomic<int> calls{0};
  EXPECT_THROW(zu::ParallelFor(10, 3, [&](std::size_t i, std::size_t) {
    ++calls;
    // The exception leaves a worker thread and must come out of ParallelFor itself, which
    // EXPECT_THROW checks.
    if (i == 4) throw std::runtime_error("boom");
  }), std::runtime_error);
  // The throwing worker (items 1, 4, 7) stops at 4; the other workers finish theirs.
  EXPECT_EQ(calls.load(), 9);
}

TEST(BlockingQueue, OrderCloseAndDrain) {
  zu::BlockingQueue<int> q(2);
  EXPECT_TRUE(q.Send(1));
  EXPECT_TRUE(q.Send(2));
  EXPECT_EQ(q.Size(), 2u);
  q.Close();
  EXPECT_FALSE(q.Send(3)) << "closed";
  // After Close, queued items can still be received, in the order they were sent.
  EXPECT_EQ(q.Recv(), 1);
  EXPECT_EQ(q.Recv(), 2);
  EXPECT_EQ(q.Recv(), std::nullopt) << "closed and drained";
  // A capacity of 0 is raised to 1.
  EXPECT_EQ(zu::BlockingQueue<int>(0).Capacity(), 1u);
}

TEST(BlockingQueue, SendBlocksWhileFullAndProducersConsumersAgree) {
  zu::BlockingQueue<int> q(4);
  std::atomic<int> maxSize{0};
  std::vector<int> got;
  // The Recv loop ends only once the queue is closed and drained, which is why the consumer is
  // joined after Close.
  std::jthread consumer([&] {
    while (auto v = q.Recv()) {
      // Size is read right after a Recv; with capacity 4 it stays at most 4 if Send blocks while
      // the queue is full.
      maxSize = std::max<int>(maxSize, static_cast<int>(q.Size()));
      got.push_back(*v);
    }
  });
  {
    // The producers' jthreads join when this block ends, so Close runs only after all 3000 sends.
    std::vector<std::jthread> producers;
    for (int p = 0; p < 3; ++p) {
      producers.emplace_back([&, p] {
        // The value holds the producer in the thousands and the sequence number in the rest, so
        // producer 2's item 5 is 2005.
        for (int i = 0; i < 1000; ++i) ASSERT_TRUE(q.Send(p * 1000 + i));
      });
    }
  }
  q.Close();
  consumer.join();
  EXPECT_LE(maxSize.load(), 4);
  ASSERT_EQ(got.size(), 3000u);
  std::set<int> all(got.begin(), got.end());
  EXPECT_EQ(all.size(), 3000u);
  // Per producer, items arrive in the order sent.
  std::vector<int> last(3, -1);
  for (int v : got) {
    // Each producer's sequence must rise: v / 1000 picks the producer and v % 1000 its position.
    EXPECT_GT(v % 1000, last[v / 1000]);
    last[v / 1000] = v % 1000;
  }
}

TEST(BlockingQueue, CloseWakesABlockedSender) {
  zu::BlockingQueue<int> q(1);
  ASSERT_TRUE(q.Send(1));
  std::atomic<bool> result{true};
  std::jthread sender([&] { result = q.Send(2); });
  // The sleep gives the sender time to block on the full queue, so the close has a waiting sender
  // to wake.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    // QueueCloser closes q when it leaves this scope; the blocked Send must then return false.
    zu::QueueCloser closer(q);
  }
  sender.join();
  EXPECT_FALSE(result.load());
}

}  // namespace
