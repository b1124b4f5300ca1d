#pragma once
// A loader task: fills one sub-database on its own thread while the caller goes on.
//
// Whatever happens in the body, the sub-database's ready flag is raised at the end, so
// the side that waits for it never hangs. An exception that escapes the body is kept
// and thrown again by Finish on the waiting thread: a load that failed (out of memory)
// must end the search like a failure on the main thread, never pass for a
// sub-database without subjects.
#include <exception>
#include <functional>
#include <thread>
#include <utility>

#include "engine/records.h"

namespace algos {

class LoaderTask {
 public:
  LoaderTask(tdbData& tdb, std::function<void()> body) : tdb_(tdb) {
    thread_ = std::jthread([this, body = std::move(body)] {
      try {
        body();
      } catch (...) {
        error_ = std::current_exception();
        // A half-built list goes, unless the flag is already up: the waiting side may
        // then be reading it.
        if (!tdb_.proceed.load(std::memory_order_acquire)) tdb_.Sbjs.clear();
      }
      if (!tdb_.proceed.load(std::memory_order_acquire)) tdb_.RaiseProceed();
    });
  }
  LoaderTask(const LoaderTask&) = delete;
  LoaderTask& operator=(const LoaderTask&) = delete;

  // Waits for the ready flag, joins the thread and rethrows what the body threw.
  void Finish() {
    tdb_.WaitProceed();
    if (thread_.joinable()) thread_.join();
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

 private:
  tdbData& tdb_;
  std::exception_ptr error_;  // written by the thread, read after the join
  std::jthread thread_;       // last member: joined before the others go
};

}  // namespace algos
