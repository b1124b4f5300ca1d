#include "engine/swap.h"

#include <string>

#include "engine/swap_file.h"  // the path the drain writes to
#include "zu/fd.h"
#include "zu/reason.h"
#include "zu/text.h"

namespace algos {

namespace {

// What the drain keeps of a hit in memory once its record is on disk: no detail, no
// bitsets unless the record cannot hold them; of the memory cache only what the front
// end still reads. The CA points stay with keeping_sbjCAs; a subject-file hit also
// keeps its AAC codes and points, which no database file could give back.
void dropSwappedDetails(SbjData& h, bool keepingCAs) {
  if (swapRecordHoldsBitsets(h)) {
    zu::Ints().swap(h.QAliPos);
    zu::Ints().swap(h.SAliPos);
  }
  h.detail.reset();
  if (!h.memCache) return;
  const bool fileSubject = h.dbFps == nullptr;
  if (!keepingCAs && !fileSubject) {
    h.memCache.reset();
    return;
  }
  zu::Bytes().swap(h.memCache->_SbjKorvuSeq);
  zu::Bytes().swap(h.memCache->_SbjSseSeq);
  if (!fileSubject) zu::Bytes().swap(h.memCache->_SbjAacSeq);
}

// The system's reason as the swap file's messages give it, " (reason)"; none without one.
std::string reasonIn(int err) { return err != 0 ? zu::InParens(err) : std::string(); }

// "Error: Failed to <what> the swap file (<reason>) - <path>", the path escaped.
std::string failedText(const char* what, int err, const std::string& path) {
  return std::string("Error: Failed to ") + what + " the swap file" + reasonIn(err) + " - " + zu::ConsoleText(path);
}

}  // namespace

void KorvuData::PipingSwap() {
  cSwap = std::make_shared<SwapChannel>();
  swp_closed.store(false, std::memory_order_relaxed);
  swpCreated = false;
  HeldSwap held;
  SwapPathState state = SwapPathState::Usable;
  if (swpFile.empty()) {
    state = SwapPathState::Unusable;
  } else if (const std::shared_ptr<HeldSwap> reserved = takeReserved(swpFile)) {
    held = std::move(*reserved);  // the file the check took: opened once, kept
  } else {
    state = holdSwapPath(swpFile, held);
  }
  if (state != SwapPathState::Usable) {
    if (!swpFile.empty()) {
      switch (state) {
        case SwapPathState::NotEmpty:
        case SwapPathState::NotRegular:
          AppendErrMsg(std::string(kSwapNotEmptyText) + zu::ConsoleText(swpFile));  // left alone; the search goes on
          break;
        case SwapPathState::InUse:
          AppendErrMsg(std::string(kSwapInUseText) + zu::ConsoleText(swpFile));
          cSwap->refused = true;
          break;
        case SwapPathState::LockFailed:
          AppendErrMsg(SwapLockFailedText(swpFile, held.lockErr));
          cSwap->refused = true;
          break;
        default:
          AppendErrMsg(failedText("create", held.openErr, swpFile));
          break;
      }
    }
    // No swap file: the hits keep their details in memory instead.
    using_swp = false;
    discarding_details = detailListSize <= 0;
    swp_closed.store(true, std::memory_order_release);
    swp_closed.notify_all();
    return;
  }
  // The drain owns its descriptor from here and closes it itself, to see the close.
  const int fd = held.fd.release();
  cSwap->holdFd = std::move(held.holdFd);
  cSwap->dirFd = std::move(held.dirFd);
  cSwap->name = held.name;
  swpCreated = held.created;
  swpGuard = held.guard;
  piping_swp = true;
  cSwap->drain = std::jthread([this, fd, ch = cSwap] {
    bool writing = true;
    while (auto item = ch->queue.Recv()) {
      SbjData& h = **item;
      if (writing) {
        const SwapRecord rec = makeSwapData(h);
        writing = zu::WriteAll(fd, rec.data(), rec.size());
        if (!writing) {
          ch->writeFailed.store(true, std::memory_order_relaxed);
          AppendErrMsg(failedText("write", errno, swpFile));
        }
      }
      if (writing) {
        dropSwappedDetails(h, keeping_sbjCAs);
        h.swpId = swpId_last++;
      } else {
        h.swpId = kNoSwapRecord;  // details stay in memory
      }
    }
    swapGuardDrainClosing(swpGuard);
    if (zu::CloseFd(fd) != 0 && writing) {
      ch->writeFailed.store(true, std::memory_order_relaxed);
      AppendErrMsg(failedText("write", errno, swpFile));
    }
    // Read back through the file this run wrote, whatever the path names by now.
    _SwpFp.reset(dupCloexec(ch->holdFd.get()));
    swp_closed.store(true, std::memory_order_release);
    swp_closed.notify_all();
  });
}

void KorvuData::SendSwap(SbjData* hit) {
  if (!using_swp || !cSwap || !hit) return;
  cSwap->queue.Send(hit);
}

void KorvuData::closeSwap() {
  if (cSwap) {
    cSwap->queue.Close();
    if (cSwap->drain.joinable()) cSwap->drain.join();
  }
  piping_swp = false;
}

void KorvuData::releaseSwapFile() {
  const int hold = cSwap ? cSwap->holdFd.get() : -1;
  const int dir = cSwap ? cSwap->dirFd.get() : -1;
  const bool created = swpCreated;
  const int err = letGoOf(swpGuard, created, swpFile, hold, dir, cSwap ? cSwap->name : std::string());
  swpGuard = -1;
  swpCreated = false;
  if (cSwap) {
    cSwap->holdFd.reset();
    cSwap->dirFd.reset();
    // The file is left behind: a later run on the path would be refused.
    if (err != 0) {
      cSwap->letGoFailed = true;
      AppendErrMsg(SwapLetGoFailedText(swpFile, created, err));
    }
  }
}

int KorvuData::RestoreSwapData() {
  if (!using_swp || !cSwap) return 0;  // no swap writer was ever set up
  while (!swp_closed.load(std::memory_order_acquire)) swp_closed.wait(false, std::memory_order_acquire);
  SbjData* sbj = curTdb ? curTdb->curSbj : nullptr;
  if (!sbj) return 0;
  if (sbj->swpId == kNoSwapRecord) {
    // Never written: its details are still in memory.
    if (!sbj->detail) sbj->detail = std::make_unique<DetailData>();
    return 1;
  }
  SwapRecord rec{};
  const std::int64_t off = std::int64_t(kSwapRecordSize) * std::int64_t(sbj->swpId);
  const std::int64_t got = _SwpFp.get() < 0 ? 0 : zu::ReadAt(_SwpFp.get(), rec.data(), rec.size(), off);
  if (got != std::int64_t(rec.size())) {
    // A lost record is an error, never a hit with zero scores: the subject is left as
    // it is and the caller stops. A record cut short has no reason of the system's.
    const int why = got < 0 ? errno : 0;
    if (!cSwap->readFailed.exchange(true)) AppendErrMsg(failedText("read", why, swpFile));
    return -1;
  }
  restoreFromSwapRecord(rec, *sbj);
  return 1;
}

}  // namespace algos
