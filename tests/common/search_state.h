#pragma once
// A search state holding chosen hits, built without running a search: for tests of
// code that reads a finished search (the front end's report, detail blocks, files).
//
//   korvu_test::SearchState st;
//   st.Query("MKV", {{0, 0, 0}, {3.8, 0, 0}, {7.6, 0, 0}});
//   korvu_test::HitSpec h;
//   h.name = "/data/a.pdb";
//   h.letters = "MKV";
//   h.pairs = {{0, 0}, {1, 1}, {2, 2}};
//   st.Add(h);
//   algos::KorvuData& kd = st.Finish();  // searchRan, numTotalSbjs = 1
//
// The record looks as after a search without a swap file: Hits in the given order,
// each hit with its bitsets, detail and a memory cache holding its AAC codes and
// points; the current sub-database is the one record of the search (file mode unless
// DatabaseMode is called). AacSM is the parsed built-in amino-acid matrix.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/query_state.h"
#include "engine/records.h"
#include "prot/point.h"
#include "tdb/entry_name.h"
#include "zu/bytes.h"

namespace korvu_test {

// One hit as the front end sees it.
struct HitSpec {
  std::string name;  // the subject's path; stored through the entry-name encoder
  std::int16_t sbjSize = -1;  // -1: the length of letters
  std::int16_t aliSize = -1;  // -1: the number of pairs
  std::int16_t iden = -1;     // -1: pairs whose query and subject letters agree
  float rmsd = 0.0f;
  float tmQry = 0.0f;
  float probScore = 0.0f;  // confidence score
  float qcScore = 0.0f;
  float tmpScore = 0.0f;
  double eScore = 0.0;      // pC-value
  std::int32_t aliScore = 0;
  std::int64_t sbjFilePos = 0;
  // Aligned pairs (query residue, subject residue), both ascending.
  std::vector<std::pair<int, int>> pairs;
  std::string letters;  // the subject's one-letter sequence (memory cache AAC codes)
  prot::Points cas;     // the subject's CA points (memory cache); may stay empty
  bool withDetail = true;
  algos::DetailData detail;  // tmSbj, tmAvg, tmUsr_nl, tmUsr_d0, T, R
  bool withMemCache = true;
  zu::Bytes mlData;  // _ML_Data
  std::uint32_t swpId = algos::kNoSwapRecord;
};

// Alignment bitsets of ascending residue indices (bit b of byte j = residue 8j + b).
inline zu::Ints BitsetOf(const std::vector<int>& residues) {
  zu::Ints bits;
  for (int r : residues) {
    if (r < 0) continue;
    const std::size_t byte = static_cast<std::size_t>(r) / 8;
    if (bits.size() <= byte) bits.resize(byte + 1, 0);
    bits[byte] = static_cast<std::uint8_t>(bits[byte] | (1u << (r % 8)));
  }
  return bits;
}

inline zu::Bytes AacCodesOf(std::string_view letters) { return algos::KorvuData::MakeAacSeq(letters); }

class SearchState {
 public:
  SearchState() : kd_(std::make_unique<algos::KorvuData>()) {
    kd_->TdbSet.push_back(std::make_shared<algos::tdbData>());
    kd_->setCurrentTdb(0);
    UseBuiltinMatrices(*kd_);
    kd_->using_ML = false;
  }

  // The query's letters and points (as long as the letters when given).
  SearchState& Query(std::string_view letters, prot::Points cas = {}, std::string path = "query.pdb") {
    kd_->QryAacSeq = AacCodesOf(letters);
    kd_->qrySize = static_cast<std::int16_t>(letters.size());
    kd_->qryEnd = static_cast<std::int16_t>(kd_->qrySize + 1);
    kd_->QryCAs = std::move(cas);
    kd_->qryPdbChainFile = std::move(path);
    qryLetters_ = std::string(letters);
    return *this;
  }

  // A database search of the named database (first sub-database = db).
  SearchState& DatabaseMode(std::string db) {
    kd_->using_targetDb = true;
    kd_->multiSbjs = true;
    kd_->curTdb->targetDb = std::move(db);
    return *this;
  }
  SearchState& Pairwise(bool on = true) {
    kd_->pairwise = on;
    kd_->multiSbjs = !on;
    return *this;
  }
  SearchState& NumTotalSbjs(std::int64_t n) {
    numTotal_ = n;
    return *this;
  }
  SearchState& ErrMsg(std::string msg) {
    kd_->errMsg = std::move(msg);
    return *this;
  }
  // The search stopped before its stages: Finish leaves Hits empty and searchRan off.
  SearchState& NotRun() {
    ran_ = false;
    return *this;
  }
  // Direct access for the settings that a test wants (normBySbj, d0_usr, ...).
  algos::KorvuData& Record() { return *kd_; }

  SearchState& Add(const HitSpec& h) {
    auto s = std::make_unique<algos::SbjData>();
    std::vector<int> q, t;
    for (auto [i, j] : h.pairs) {
      q.push_back(i);
      t.push_back(j);
    }
    s->QAliPos = BitsetOf(q);
    s->SAliPos = BitsetOf(t);
    s->sbjSize = h.sbjSize >= 0 ? h.sbjSize : static_cast<std::int16_t>(h.letters.size());
    s->aliSize = h.aliSize >= 0 ? h.aliSize : static_cast<std::int16_t>(h.pairs.size());
    if (h.iden >= 0) {
      s->iden = h.iden;
    } else {
      std::int16_t n = 0;
      for (auto [i, j] : h.pairs)
        if (i >= 0 && j >= 0 && std::size_t(i) < qryLetters_.size() && std::size_t(j) < h.letters.size() &&
            qryLetters_[std::size_t(i)] == h.letters[std::size_t(j)])
          ++n;
      s->iden = n;
    }
    s->rmsd = h.rmsd;
    s->tmQry = h.tmQry;
    s->probScore = h.probScore;
    s->qcScore = h.qcScore;
    s->tmpScore = h.tmpScore;
    s->eScore = h.eScore;
    s->aliScore = h.aliScore;
    s->sbjFilePos = h.sbjFilePos;
    s->swpId = h.swpId;
    s->_SbjFile = tdb::encodeSbjFile(h.name);
    s->_ML_Data = h.mlData;
    if (h.withDetail) s->detail = std::make_unique<algos::DetailData>(h.detail);
    if (h.withMemCache) {
      s->memCache = std::make_unique<algos::memCacheData>();
      s->memCache->_SbjAacSeq = AacCodesOf(h.letters);
      s->memCache->SbjCAs = h.cas;
    }
    hits_.push_back(std::move(s));
    return *this;
  }

  // The finished record: Hits (unless NotRun), searchRan, numTotalSbjs (the number of
  // hits unless set), the current subject the first hit (null without hits).
  algos::KorvuData& Finish() {
    algos::KorvuData& kd = *kd_;
    kd.numTotalSbjs = numTotal_ >= 0 ? numTotal_ : static_cast<std::int64_t>(hits_.size());
    if (!kd.pairwise && !kd.using_targetDb) kd.multiSbjs = kd.numTotalSbjs > 1;
    kd.curTdb->numSbjs = kd.numTotalSbjs;
    kd.searchRan = ran_;
    if (ran_) {
      kd.Hits = std::move(hits_);
      hits_.clear();
    }
    kd.numRequiredHomologs = static_cast<std::int64_t>(kd.Hits.size());
    kd.curTdb->curSbj = kd.Hits.empty() ? nullptr : kd.Hits.front().get();
    return kd;
  }

  // Hands the record over (after Finish).
  std::unique_ptr<algos::KorvuData> Release() { return std::move(kd_); }

 private:
  std::unique_ptr<algos::KorvuData> kd_;
  algos::SbjList hits_;
  std::string qryLetters_;
  std::int64_t numTotal_ = -1;
  bool ran_ = true;
};

}  // namespace korvu_test
