// The loader task that fills a sub-database beside the search: the waiting side never
// hangs, and a load that failed comes back to it as the failure, not as a sub-database
// without subjects that the search would pass over in silence.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <thread>

#include "engine/loader.h"
#include "engine/records.h"

namespace {

using algos::LoaderTask;
using algos::tdbData;

void addSubjects(tdbData& tdb, int n) {
  for (int k = 0; k < n; ++k) tdb.Sbjs.push_back(std::make_unique<algos::SbjData>());
}

TEST(SearchLoader, FlagAlwaysRaisedAndFailureHandedBack) {
  enum class Ends { RaisesFlag, Returns, ThrowsOutOfMemory, ThrowsAfterFlag, ThrowsOther };
  struct Case {
    const char* name;
    Ends ends;
    std::size_t subjectsAfter;
    bool rethrows;
  };
  const Case cases[] = {
      {"the body raises the flag itself", Ends::RaisesFlag, 3, false},
      {"the body returns without it", Ends::Returns, 3, false},
      {"out of memory half-way", Ends::ThrowsOutOfMemory, 0, true},
      {"a failure after the flag keeps the list the waiter may read", Ends::ThrowsAfterFlag, 3, true},
      {"any other failure", Ends::ThrowsOther, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tdbData tdb;
    // A second waiter, as the search's main thread waits while another part may too.
    std::jthread waiter([&tdb] { tdb.WaitProceed(); });
    LoaderTask task(tdb, [&tdb, ends = c.ends] {
      addSubjects(tdb, 3);
      switch (ends) {
        case Ends::RaisesFlag:
          tdb.RaiseProceed();
          break;
        case Ends::Returns:
          break;
        case Ends::ThrowsOutOfMemory:
          throw std::bad_alloc();
        case Ends::ThrowsAfterFlag:
          tdb.RaiseProceed();
          throw std::bad_alloc();
        case Ends::ThrowsOther:
          throw std::runtime_error("broken");
      }
    });
    bool threw = false;
    try {
      task.Finish();
    } catch (const std::exception&) {
      threw = true;
    }
    waiter.join();
    EXPECT_TRUE(tdb.proceed.load());
    EXPECT_EQ(threw, c.rethrows);
    EXPECT_EQ(tdb.Sbjs.size(), c.subjectsAfter);
    // Handed back once: a second Finish has nothing left to report.
    EXPECT_NO_THROW(task.Finish());
  }
}

// A task that is never finished (the search failed elsewhere) still joins its thread
// when it goes, and keeps its failure to itself.
TEST(SearchLoader, UnfinishedTaskJoinsOnDestruction) {
  tdbData tdb;
  {
    LoaderTask task(tdb, [&tdb] {
      addSubjects(tdb, 2);
      throw std::bad_alloc();
    });
  }
  EXPECT_TRUE(tdb.proceed.load());
  EXPECT_TRUE(tdb.Sbjs.empty());
}

}  // namespace
