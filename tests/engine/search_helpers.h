#pragma once
// Helpers of the whole-search tests: the settings the front end sends, a run of Korvu,
// and a snapshot of everything the front end reads of a finished search, so that two
// runs can be compared field by field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/front_settings.h"
#include "common/temp_dir.h"
#include "engine/records.h"
#include "engine/tdb_fixture.h"
#include "prot/coords.h"
#include "zu/gzip.h"
#include "zu/settings.h"

namespace srch {

inline std::string Data(const std::string& rel) { return std::string(KORVU_TEST_DATA) + "/" + rel; }

// The 22 keys the front end sends, with its defaults (one worker, models on).
using korvu_test::FrontSettings;
using korvu_test::With;

// What the front end reads of one hit.
struct HitView {
  std::string name;
  std::int16_t sbjSize = 0, aliSize = 0, iden = 0;
  float rmsd = 0, tmQry = 0, probScore = 0, qcScore = 0;
  double eScore = 0;
  std::string pValue;
  zu::Ints qAli, sAli;
  bool hasDetail = false;
  std::array<float, 3> T{};
  std::array<std::array<float, 3>, 3> R{};
  std::array<float, 8> extra{};
  zu::Bytes aac;
  prot::Points cas;

  bool operator==(const HitView&) const = default;
};

inline int popcount(const zu::Ints& b) {
  int n = 0;
  for (std::uint8_t x : b) n += __builtin_popcount(x);
  return n;
}

// Everything the front end reads of a finished search. With a swap file each hit's
// record is read back first, as the front end does before printing it.
struct SearchView {
  std::string errMsg;
  bool searchRan = false, pairwise = false;
  std::int64_t numTotalSbjs = 0;
  std::uint8_t runningMode = 0;
  zu::Bytes qryAac;
  prot::Points qryCAs;
  std::vector<HitView> hits;
  std::string pssm;  // the four PSSM texts

  bool operator==(const SearchView&) const = default;
};

inline zu::Ints trimmed(zu::Ints b) {
  while (!b.empty() && b.back() == 0) b.pop_back();
  return b;
}

inline SearchView View(algos::KorvuData& kd) {
  SearchView v;
  v.errMsg = kd.ErrMsg();
  v.searchRan = kd.searchRan;
  v.pairwise = kd.IsPairwise();
  v.numTotalSbjs = kd.NumTotalSbjs();
  v.runningMode = kd.runningMode;
  v.qryAac = kd.QryAacSeq;
  v.qryCAs = kd.QryCAs;
  for (auto& h : kd.Hits) {
    kd.curTdb->curSbj = h.get();
    kd.RestoreSwapData();
    HitView x;
    x.name = kd.SbjFile();
    x.sbjSize = h->sbjSize;
    x.aliSize = h->aliSize;
    x.iden = h->iden;
    x.rmsd = h->rmsd;
    x.tmQry = h->tmQry;
    x.probScore = h->probScore;
    x.qcScore = h->qcScore;
    x.eScore = h->eScore;
    x.pValue = h->BasicAliResults().pValue;
    // A swap record gives the bitsets back without their trailing zero bytes, which
    // carry no pair; compare them without.
    x.qAli = trimmed(h->QAliPos);
    x.sAli = trimmed(h->SAliPos);
    x.hasDetail = h->detail != nullptr;
    if (h->detail) {
      x.T = h->detail->T;
      x.R = h->detail->R;
      x.extra = kd.SbjExtraAliResults();
    }
    x.aac = kd.SbjAacSeq(*h);
    x.cas = kd.GetSbjCAs();
    v.hits.push_back(std::move(x));
  }
  v.pssm = kd.KorvuPSSM() + kd.SsePSSM() + kd.AacPSSM() + kd.AatPSSM();
  return v;
}

// A sub-database of n one-residue entries, written directly (the builder would take
// minutes for the largest sizes).
inline void WriteTinyDb(const std::string& base, std::int64_t n) {
  std::string dat, srt, seq, caf, names;
  dat.reserve(2 * n + 12288);
  for (std::int64_t k = 0; k < n; ++k) fx::PutU16(dat, 1);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 256; ++c) fx::PutF64(dat, r < 3 ? 0.0 : 1.0 / 256);
  srt.assign(std::size_t(n), char(1 | (1 << 5)));
  seq.assign(std::size_t(n), char(1));
  const zu::Bytes p = prot::EncodeAtomCoords_Precise({1.0, 2.0, 3.0});
  caf.reserve(std::size_t(9 * n));
  for (std::int64_t k = 0; k < n; ++k) caf.append(p.begin(), p.end());
  names.reserve(std::size_t(8 * n));
  for (std::int64_t k = 0; k < n; ++k) {
    if (k) names.push_back('\n');
    names += 's';
    names += std::to_string(k);
  }
  fx::WriteBytes(base + ".dat", dat);
  fx::WriteBytes(base + ".srt", srt);
  fx::WriteBytes(base + ".seq", seq);
  fx::WriteBytes(base + ".caf", caf);
  fx::WriteBytes(base + ".ent", zu::GzCompress(names, 1));
}

inline std::unique_ptr<algos::KorvuData> Run(const std::string& qry, const std::vector<std::string>& sbjs,
                                             const std::string& db, const zu::SettingsMap& s,
                                             zu::Writer* w = nullptr) {
  return algos::Korvu(qry, sbjs, db, s, w);
}

// Runs and snapshots, then closes.
inline SearchView RunView(const std::string& qry, const std::vector<std::string>& sbjs, const std::string& db,
                          const zu::SettingsMap& s) {
  auto kd = Run(qry, sbjs, db, s);
  SearchView v = View(*kd);
  kd->Close();
  return v;
}

inline std::string Describe(const SearchView& v) {
  std::ostringstream o;
  o << "err=[" << v.errMsg << "] ran=" << v.searchRan << " mode=" << int(v.runningMode)
    << " hits=" << v.hits.size() << "\n";
  for (const HitView& h : v.hits)
    o << "  " << h.name << " tm=" << h.tmQry << " rmsd=" << h.rmsd << " ali=" << h.aliSize
      << " conf=" << h.probScore << " pC=" << h.eScore << "\n";
  return o.str();
}

// The first differing hit field, for a readable failure.
inline void ExpectSameView(const SearchView& a, const SearchView& b) {
  EXPECT_EQ(a.errMsg, b.errMsg);
  EXPECT_EQ(a.searchRan, b.searchRan);
  EXPECT_EQ(a.numTotalSbjs, b.numTotalSbjs);
  EXPECT_EQ(a.runningMode, b.runningMode);
  EXPECT_EQ(a.pssm, b.pssm);
  ASSERT_EQ(a.hits.size(), b.hits.size()) << Describe(a) << Describe(b);
  for (std::size_t i = 0; i < a.hits.size(); ++i) {
    SCOPED_TRACE("hit " + std::to_string(i) + " " + a.hits[i].name);
    const HitView& x = a.hits[i];
    const HitView& y = b.hits[i];
    EXPECT_EQ(x.name, y.name);
    EXPECT_EQ(x.aliSize, y.aliSize);
    EXPECT_EQ(x.iden, y.iden);
    EXPECT_EQ(x.tmQry, y.tmQry);
    EXPECT_EQ(x.rmsd, y.rmsd);
    EXPECT_EQ(x.probScore, y.probScore);
    EXPECT_EQ(x.eScore, y.eScore);
    EXPECT_EQ(x.qcScore, y.qcScore);
    EXPECT_EQ(x.qAli, y.qAli);
    EXPECT_EQ(x.sAli, y.sAli);
    EXPECT_EQ(x.hasDetail, y.hasDetail);
    EXPECT_EQ(x.T, y.T);
    EXPECT_EQ(x.R, y.R);
    EXPECT_EQ(x.extra, y.extra);
    EXPECT_EQ(x.aac, y.aac);
    EXPECT_EQ(x.cas, y.cas);
    EXPECT_TRUE(x == y);
  }
}

// Sanity of a finished hit list: what every front-end field must hold.
inline void ExpectWellFormedHits(const SearchView& v, std::uint8_t orderBy = 1) {
  for (std::size_t i = 0; i < v.hits.size(); ++i) {
    const HitView& h = v.hits[i];
    SCOPED_TRACE("hit " + std::to_string(i) + " " + h.name);
    EXPECT_FALSE(h.name.empty());
    EXPECT_GT(h.sbjSize, 0);
    EXPECT_GE(h.aliSize, 0);
    EXPECT_LE(h.aliSize, std::min<int>(h.sbjSize, int(v.qryAac.size())));
    EXPECT_LE(h.iden, h.aliSize);
    EXPECT_EQ(popcount(h.qAli), h.aliSize);
    EXPECT_EQ(popcount(h.sAli), h.aliSize);
    EXPECT_GE(h.tmQry, 0.0f);
    EXPECT_LE(h.tmQry, 1.0f + 1e-6f);
    EXPECT_GE(h.rmsd, h.aliSize > 0 ? 0.0f : -1.0f);
    EXPECT_GT(h.probScore, 0.0f);
    EXPECT_LE(h.probScore, 1.0f);
    EXPECT_GE(h.eScore, 0.0);
    // The pC-value is -log2 of the confidence score.
    EXPECT_NEAR(h.eScore, -std::log2(double(h.probScore)), 1e-9);
    EXPECT_TRUE(h.hasDetail);
    EXPECT_EQ(h.aac.size(), std::size_t(h.sbjSize));
    EXPECT_EQ(h.cas.size(), std::size_t(h.sbjSize));
    if (i > 0 && orderBy == 1) {
      const HitView& p = v.hits[i - 1];
      EXPECT_TRUE(p.eScore < h.eScore || (p.eScore == h.eScore && p.tmQry >= h.tmQry));
    }
  }
}

}  // namespace srch
