#pragma once
// Parallel helpers and the bounded blocking queue.
//
// Interlaced split: with n workers, worker k handles items k, k+n, k+2n, ... in that
// order; n <= 0 counts as 1; at most min(n, L) workers, one std::jthread each, all
// joined before the call returns (a single worker runs on the calling thread). Items
// are passed by reference into the caller's list: nothing is copied. The helpers take
// no lock; the worker index lets a caller give each worker its own scratch. Results
// never depend on n as long as callbacks write only to their own items or slots.
// The first exception escaping a callback is rethrown after all workers have joined.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace zu {

// Number of workers the interlaced split makes for a list of count items.
inline std::size_t NumWorkers(std::size_t count, std::int64_t n) {
  std::size_t k = n <= 0 ? 1 : static_cast<std::size_t>(n);
  return std::min(k, count);
}

// Runs body(worker) for worker = 0 .. workers-1, one thread each, and joins them.
template <class Body>
void RunWorkers(std::size_t workers, Body&& body) {
  if (workers == 0) return;
  if (workers == 1) {
    body(std::size_t{0});
    return;
  }
  std::exception_ptr first;
  std::mutex mu;
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
      threads.emplace_back([&, w] {
        try {
          body(w);
        } catch (...) {
          std::lock_guard lk(mu);
          if (!first) first = std::current_exception();
        }
      });
    }
  }  // joined here
  if (first) std::rethrow_exception(first);
}

// fn(i, worker) for i = 0 .. count-1; item i goes to worker i mod n.
template <class Fn>
void ParallelFor(std::size_t count, std::int64_t n, Fn&& fn) {
  const std::size_t workers = NumWorkers(count, n);
  RunWorkers(workers, [&](std::size_t w) {
    for (std::size_t i = w; i < count; i += workers) fn(i, w);
  });
}

// fn(x) for each element.
template <class T, class Fn>
void Go_Slice(Fn&& fn, std::vector<T>& list, std::int64_t n) {
  ParallelFor(list.size(), n, [&](std::size_t i, std::size_t) { fn(list[i]); });
}
template <class T, class Fn>
void Go_Slice(Fn&& fn, const std::vector<T>& list, std::int64_t n) {
  ParallelFor(list.size(), n, [&](std::size_t i, std::size_t) { fn(list[i]); });
}

// fn(i, x): the element's index in the list and the element.
template <class T, class Fn>
void Go_MappedSlice(Fn&& fn, std::vector<T>& list, std::int64_t n) {
  ParallelFor(list.size(), n, [&](std::size_t i, std::size_t) { fn(i, list[i]); });
}
template <class T, class Fn>
void Go_MappedSlice(Fn&& fn, const std::vector<T>& list, std::int64_t n) {
  ParallelFor(list.size(), n, [&](std::size_t i, std::size_t) { fn(i, list[i]); });
}

// fn(w, i, x): the worker index, the element's index and the element.
template <class T, class Fn>
void Go_ThreadsMappedSlice(Fn&& fn, std::vector<T>& list, std::int64_t n) {
  ParallelFor(list.size(), n, [&](std::size_t i, std::size_t w) { fn(w, i, list[i]); });
}
template <class T, class Fn>
void Go_ThreadsMappedSlice(Fn&& fn, const std::vector<T>& list, std::int64_t n) {
  ParallelFor(list.size(), n, [&](std::size_t i, std::size_t w) { fn(w, i, list[i]); });
}

// fn(w, i, x, a): as above plus one extra value, the same for every call.
template <class T, class A, class Fn>
void Go_ThreadsMappedSlice_WithArg(Fn&& fn, std::vector<T>& list, std::int64_t n, A& a) {
  ParallelFor(list.size(), n, [&](std::size_t i, std::size_t w) { fn(w, i, list[i], a); });
}
// fn(w, i, x, extras): as above plus the whole list of extra values.
template <class T, class E, class Fn>
void Go_ThreadsMappedSlice_WithArgs(Fn&& fn, std::vector<T>& list, std::int64_t n, std::vector<E>& extras) {
  ParallelFor(list.size(), n, [&](std::size_t i, std::size_t w) { fn(w, i, list[i], extras); });
}

// fn(w, x) over a list of integers: the worker index and the element.
template <class I, class Fn>
  requires std::is_integral_v<I>
void Go_ThreadsMappedInts(Fn&& fn, const std::vector<I>& list, std::int64_t n) {
  ParallelFor(list.size(), n, [&](std::size_t i, std::size_t w) { fn(w, list[i]); });
}

// The interlaced split itself, for callers that want the chunks: chunk k holds the
// elements k, k+n, ... (copies) and idx[k] their list indices. nullopt for n <= 0.
template <class T>
struct InterlacedChunks {
  std::vector<std::vector<std::size_t>> idx;
  std::vector<std::vector<T>> chunks;
};
template <class T>
std::optional<InterlacedChunks<T>> SliceInterlacedMappedChunk(const std::vector<T>& list, std::int64_t n) {
  if (n <= 0) return std::nullopt;
  InterlacedChunks<T> out;
  const std::size_t k = n == 1 ? 1 : std::min<std::size_t>(static_cast<std::size_t>(n), list.size());
  out.idx.resize(k);
  out.chunks.resize(k);
  for (std::size_t c = 0; c < k; ++c) {
    out.idx[c].reserve(list.size() / k + 1);
    out.chunks[c].reserve(list.size() / k + 1);
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    out.idx[i % k].push_back(i);
    out.chunks[i % k].push_back(list[i]);
  }
  return out;
}
template <class T>
std::optional<std::vector<std::vector<T>>> SliceInterlacedChunk(const std::vector<T>& list, std::int64_t n) {
  auto m = SliceInterlacedMappedChunk(list, n);
  if (!m) return std::nullopt;
  return std::move(m->chunks);
}

namespace parallel_detail {

// The parameter types of a callback whose call operator is not a template (a plain
// lambda, a function object, a function pointer); Known is false for generic lambdas.
template <class... P>
struct Params {
  static constexpr bool Known = true;
  static constexpr std::size_t Size = sizeof...(P);
  template <std::size_t K>
  using At = std::remove_cvref_t<std::tuple_element_t<K, std::tuple<P...>>>;
};
template <class F, class = void>
struct Signature {
  static constexpr bool Known = false;
  static constexpr std::size_t Size = 0;
};
template <class R, class... P>
struct Signature<R (*)(P...), void> : Params<P...> {};
template <class R, class... P>
struct Signature<R (*)(P...) noexcept, void> : Params<P...> {};
template <class R, class C, class... P>
struct Signature<R (C::*)(P...), void> : Params<P...> {};
template <class R, class C, class... P>
struct Signature<R (C::*)(P...) const, void> : Params<P...> {};
template <class R, class C, class... P>
struct Signature<R (C::*)(P...) noexcept, void> : Params<P...> {};
template <class R, class C, class... P>
struct Signature<R (C::*)(P...) const noexcept, void> : Params<P...> {};
template <class F>
struct Signature<F, std::void_t<decltype(&F::operator())>> : Signature<decltype(&F::operator())> {};

template <class P>
inline constexpr bool IsIndex = std::is_integral_v<P> && !std::is_same_v<P, bool>;

enum class Form { Index, Element, IndexElement, WorkerIndex, WorkerIndexElement, Unknown };

// The form of a callback over a list of T, tested in this order: fn(int), fn(T),
// fn(int, T), fn(int, int), fn(int, int, T), by the declared parameter types. A
// parameter of an integer type is an index; an element parameter is T itself or any
// other non-integer type that takes a T (a std::string_view for a text).
template <class F, class T>
constexpr Form FormOf() {
  using S = Signature<std::decay_t<F>>;
  using X = T&;
  if constexpr (S::Known) {
    if constexpr (S::Size == 1) {
      using A = typename S::template At<0>;
      if constexpr (IsIndex<A>) return Form::Index;
      else if constexpr (std::is_invocable_v<F&, X>) return Form::Element;
      else return Form::Unknown;
    } else if constexpr (S::Size == 2) {
      using A = typename S::template At<0>;
      using B = typename S::template At<1>;
      if constexpr (!IsIndex<A>) return Form::Unknown;
      else if constexpr (std::is_same_v<B, T> || (!IsIndex<B> && std::is_invocable_v<F&, std::size_t, X>))
        return Form::IndexElement;
      else if constexpr (IsIndex<B>) return Form::WorkerIndex;
      else return Form::Unknown;
    } else if constexpr (S::Size == 3) {
      using A = typename S::template At<0>;
      using B = typename S::template At<1>;
      if constexpr (IsIndex<A> && IsIndex<B> && std::is_invocable_v<F&, std::size_t, std::size_t, X>)
        return Form::WorkerIndexElement;
      else return Form::Unknown;
    } else {
      return Form::Unknown;
    }
  } else {
    // A generic callback: the first form it can be called with.
    if constexpr (std::is_invocable_v<F&, std::size_t>) return Form::Index;
    else if constexpr (std::is_invocable_v<F&, X>) return Form::Element;
    else if constexpr (std::is_invocable_v<F&, std::size_t, X>) return Form::IndexElement;
    else if constexpr (std::is_invocable_v<F&, std::size_t, std::size_t>) return Form::WorkerIndex;
    else if constexpr (std::is_invocable_v<F&, std::size_t, std::size_t, X>) return Form::WorkerIndexElement;
    else return Form::Unknown;
  }
}

}  // namespace parallel_detail

// The dispatcher, by the callback's form, tested in this order (by the declared
// parameter types, any integer type standing for an index):
//   fn(index)          over the indices 0..L-1
//   fn(x)              each element
//   fn(i, x)           index and element
//   fn(w, index)       worker and index, over the indices 0..L-1
//   fn(w, i, x)        worker, index and element
// So for a list of integers fn(int) is the index form and fn(int, int) the (index,
// element) form. A generic lambda (auto parameters) takes the first form it can be
// called with, which for `const auto&` is the index form: give element callbacks a
// concrete parameter type, or call Go_Slice and friends directly. Any other form
// does not compile.
template <class T, class Fn>
void Go(Fn&& fn, std::vector<T>& list, std::int64_t n) {
  using parallel_detail::Form;
  constexpr Form form = parallel_detail::FormOf<Fn, T>();
  if constexpr (form == Form::Index) {
    ParallelFor(list.size(), n, [&](std::size_t i, std::size_t) { fn(i); });
  } else if constexpr (form == Form::Element) {
    Go_Slice(fn, list, n);
  } else if constexpr (form == Form::IndexElement) {
    Go_MappedSlice(fn, list, n);
  } else if constexpr (form == Form::WorkerIndex) {
    ParallelFor(list.size(), n, [&](std::size_t i, std::size_t w) { fn(w, i); });
  } else if constexpr (form == Form::WorkerIndexElement) {
    Go_ThreadsMappedSlice(fn, list, n);
  } else {
    static_assert(form != Form::Unknown, "Go: callback of an unknown form");
  }
}

// Bounded blocking queue (a channel): Send blocks while full and gives false once the
// queue is closed; Recv blocks while empty and gives nullopt once closed and drained.
// A capacity of 0 counts as 1. Thread safe.
template <class T>
class BlockingQueue {
 public:
  explicit BlockingQueue(std::size_t capacity) : cap_(capacity == 0 ? 1 : capacity) {}
  BlockingQueue(const BlockingQueue&) = delete;
  BlockingQueue& operator=(const BlockingQueue&) = delete;

  bool Send(T v) {
    std::unique_lock lk(mu_);
    notFull_.wait(lk, [&] { return closed_ || q_.size() < cap_; });
    if (closed_) return false;
    q_.push_back(std::move(v));
    notEmpty_.notify_one();
    return true;
  }
  std::optional<T> Recv() {
    std::unique_lock lk(mu_);
    notEmpty_.wait(lk, [&] { return closed_ || !q_.empty(); });
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    notFull_.notify_one();
    return v;
  }
  // Wakes every waiter; items already queued can still be received. Idempotent.
  void Close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    notFull_.notify_all();
    notEmpty_.notify_all();
  }
  bool Closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }
  std::size_t Size() const {
    std::lock_guard lk(mu_);
    return q_.size();
  }
  std::size_t Capacity() const { return cap_; }

 private:
  const std::size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable notFull_, notEmpty_;
  std::deque<T> q_;
  bool closed_ = false;
};

// Closes a queue when it goes out of scope (every early return closes what it feeds).
template <class T>
class QueueCloser {
 public:
  explicit QueueCloser(BlockingQueue<T>& q) : q_(&q) {}
  ~QueueCloser() { q_->Close(); }
  QueueCloser(const QueueCloser&) = delete;
  QueueCloser& operator=(const QueueCloser&) = delete;

 private:
  BlockingQueue<T>* q_;
};

}  // namespace zu
