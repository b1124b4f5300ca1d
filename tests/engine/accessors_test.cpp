// Result accessors: the pC-value text, the extra TM-score values of a hit, its C-alpha
// points from memory or from the coordinate file, the PSSM tables and the target list.
#include "engine/accessors.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "common/query_state.h"
#include "engine/records.h"
#include "prot/codes.h"
#include "prot/coords.h"
#include "prot/matrix.h"
#include "zu/init.h"

namespace algos {
namespace {

TEST(PValueText, Forms) {
  struct Case {
    double e;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0.0"},            // log10 is -inf: exponent form, then the zero rule
      {0.5, "0.5000"},
      {1.0, "1.0000"},
      {2e-5, "2.0E-5"},        // "E-0" loses its zero
      {1.5e-12, "1.5E-12"},
      {3e-300, "3.0E-300"},
      {9.99e-5, "1.0E-4"},
      {1.2e4, "1.2E+04"},      // "E+0" stays
      {12345.0, "1.2E+04"},
      {9999.0, "9999.0000"},
      {1e10, "1.0E+10"},
      {0.00012, "0.0001"},
      {-0.5, "-0.5000"},       // no logarithm: the plain form
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},  // no logarithm either
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.e);
    EXPECT_EQ(PValueText(c.e), c.text);
  }
}

TEST(BasicAliResults, GivesTheHitsValues) {
  SbjData s;
  s.aliSize = 87;
  s.rmsd = 1.25f;
  s.tmQry = 0.75f;
  s.probScore = 0.5f;
  s.eScore = 2e-5;
  const BasicAliResult r = s.BasicAliResults();
  EXPECT_EQ(r.aliSize, 87);
  EXPECT_EQ(r.pValue, "2.0E-5");
  EXPECT_EQ(r.rmsd, 1.25f);
  EXPECT_EQ(r.tmQry, 0.75f);
  EXPECT_EQ(r.probScore, 0.5f);
  EXPECT_EQ(r.eScore, 2e-5);
}

// A search state with one sub-database whose current subject is `sbj`.
struct CurrentHit {
  KorvuData kd;
  SbjData sbj;
  CurrentHit() {
    kd.TdbSet.push_back(std::make_shared<tdbData>());
    kd.setCurrentTdb(0);
    kd.curTdb->curSbj = &sbj;
  }
};

float d0Of(float L) {
  const float d0 = L >= 22.0f ? 1.24f * float(std::cbrt(double(L - 15.0f))) - 1.8f : 0.5f;
  return std::max(d0, 0.5f);
}

TEST(SbjExtraAliResults, Positions) {
  struct Case {
    const char* what;
    bool normBySbj, withDetail;
    std::int16_t sbjSize, qrySize;
    std::array<float, 8> expect;
  };
  const float qd0 = 3.25f;  // stands for _QryTMParams.d0
  const Case cases[] = {
      {"with normBySbj", true, true, 100, 120,
       {0.6f, 0.7f, 0.8f, qd0, d0Of(100), d0Of(110), 2.5f, 0.9f}},
      {"without normBySbj", false, true, 100, 120,
       {-1000.0f, 0.7f, 0.8f, qd0, -1000.0f, d0Of(110), 2.5f, 0.9f}},
      {"short chains: mean 15 < 22", true, true, 10, 20,
       {0.6f, 0.7f, 0.8f, qd0, 0.5f, 0.5f, 2.5f, 0.9f}},
      // A hit without its detail reads as a zero detail, never a crash.
      {"no detail", true, false, 100, 120,
       {0.0f, 0.0f, 0.0f, qd0, d0Of(100), d0Of(110), 2.5f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CurrentHit h;
    h.kd.normBySbj = c.normBySbj;
    h.kd.qrySize = c.qrySize;
    h.kd.d0_usr = 2.5f;
    h.kd._QryTMParams.d0 = qd0;
    h.sbj.sbjSize = c.sbjSize;
    if (c.withDetail) {
      h.sbj.detail = std::make_unique<DetailData>();
      h.sbj.detail->tmSbj = 0.6f;
      h.sbj.detail->tmAvg = 0.7f;
      h.sbj.detail->tmUsr_nl = 0.8f;
      h.sbj.detail->tmUsr_d0 = 0.9f;
    }
    const std::array<float, 8> r = h.kd.SbjExtraAliResults();
    for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(r[k], c.expect[k]) << "position " << k + 1;
  }
}

TEST(SbjExtraAliResults, WithoutCurrentSubject) {
  KorvuData kd;
  kd.qrySize = 50;
  const std::array<float, 8> r = kd.SbjExtraAliResults();
  EXPECT_EQ(r[1], 0.0f);
  EXPECT_FLOAT_EQ(r[5], d0Of(25.0f));  // the mean of 0 and 50
}

class CoordinateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/korvu_acc_XXXXXX";
    const int fd = ::mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    path_ = tmpl;
    // Two entries of 2 and 3 points in the precise encoding.
    zu::Bytes bytes;
    for (const prot::Point& p : all_) {
      const zu::Bytes b = prot::EncodeAtomCoords_Precise(p);
      bytes.insert(bytes.end(), b.begin(), b.end());
    }
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_;
  const prot::Points all_ = {{1.5, -2.25, 3.0}, {4.0, 5.125, -6.5}, {7.0, 8.0, 9.0},
                             {-10.5, 11.25, 12.0}, {0.001, -0.002, 13.5}};
};

TEST_F(CoordinateFile, GetSbjCAsBySource) {
  const prot::Points cached = {{100.0, 200.0, 300.0}};
  struct Case {
    const char* what;
    bool targetDb, keeping, withCache;
    prot::Points expect;
  };
  const Case cases[] = {
      {"database: the stored coordinates", true, false, true,
       {all_[2], all_[3], all_[4]}},
      {"database with kept points: the cache", true, true, true, cached},
      {"subject files: the cache", false, false, true, cached},
      {"subject files without a cache: none", false, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CurrentHit h;
    h.kd.using_targetDb = c.targetDb;
    h.kd.keeping_sbjCAs = c.keeping;
    h.kd.using_precCoords = true;
    h.kd.curTdb->dbFps->_DbFp_cas.reset(::open(path_.c_str(), O_RDONLY));
    ASSERT_GE(h.kd.curTdb->dbFps->_DbFp_cas.get(), 0);
    h.sbj.dbFps = h.kd.curTdb->dbFps.get();
    h.sbj.sbjSize = 3;
    h.sbj.sbjFilePos = 2;
    if (c.withCache) {
      h.sbj.memCache = std::make_unique<memCacheData>();
      h.sbj.memCache->SbjCAs = cached;
    }
    const prot::Points got = h.kd.GetSbjCAs();
    ASSERT_EQ(got.size(), c.expect.size());
    for (std::size_t k = 0; k < got.size(); ++k)
      for (int x = 0; x < 3; ++x) EXPECT_NEAR(got[k][x], c.expect[k][x], 1e-9);
  }
}

TEST_F(CoordinateFile, FailedReadGivesWhatZeroBytesDecodeTo) {
  CurrentHit h;
  h.kd.using_targetDb = true;
  h.kd.curTdb->dbFps->_DbFp_cas.reset(::open(path_.c_str(), O_RDONLY));
  h.sbj.dbFps = h.kd.curTdb->dbFps.get();
  h.sbj.sbjSize = 2;
  h.sbj.sbjFilePos = 4;  // the second point lies past the end of the file
  const prot::Points got = h.kd.GetSbjCAs();
  ASSERT_EQ(got.size(), 2u);
  const prot::Points zero = prot::DecodeAtomCoords_Precise(zu::Bytes(9, 0));
  EXPECT_EQ(got[1], zero[0]);
  for (int x = 0; x < 3; ++x) EXPECT_NEAR(got[0][x], all_[4][x], 1e-9);
}

// A search state after a search that built the four PSSMs: one query position.
class Pssms : public ::testing::Test {
 protected:
  void SetUp() override {
    korvu_test::UseBuiltinMatrices(kd);
    kd._QryKorvuSeq = {2};  // B
    kd._QrySseSeq = {1};    // H
    kd.QryAacSeq = {1};     // A
    kd._QrySsePSSM = {{40, 10, 20, 30}};
    kd._QrySsePPM = {{0.4, 0.1, 0.2, 0.3}};
    kd._QryAatPSSM = {{60, 10, 20, 30, 40, 50}};
    kd._QryAatPPM = {{0.0, 0.1, 0.2, 0.3, 0.4, 0.0}};
    kd._QryKorvuPSSM = {std::vector<std::int32_t>(27, 10)};
    kd._QryKorvuPPM = {std::vector<double>(27, 0.01)};
    kd._QryAacPSSM = {std::vector<std::int32_t>(27, -10)};
    kd._QryAacPPM = {std::vector<double>(27, 0.02)};
  }
  static std::string head(std::string_view letters) {
    std::string h;
    for (char l : letters) h += std::string("   ") + l;
    return std::string(9, ' ') + h + " " + h + "\n";
  }
  KorvuData kd;
};

TEST_F(Pssms, ColumnsAndRows) {
  EXPECT_EQ(kd.SsePSSM(), head("HETC") + "    1 H     1   2   3   4   10  20  30  40\n");
  const std::string aat = prot::ReadableAatSeq(prot::MakeAatSeq(kd.QryAacSeq));
  ASSERT_NE(aat, "A");  // the AAT letter, not the amino acid's
  EXPECT_EQ(kd.AatPSSM(),
            head("GSFKDX") + "    1 " + aat + "     1   2   3   4   5   6   10  20  30  40   0   0\n");
  const std::string korvu = kd.KorvuPSSM();
  EXPECT_EQ(korvu.substr(0, korvu.find('\n') + 1), head("ABCDETKVNFGHILMQSYRPWZX"));
  EXPECT_EQ(korvu.substr(korvu.find('\n') + 1, 9), "    1 B  ");
  const std::string aac = kd.AacPSSM();
  EXPECT_EQ(aac.substr(0, aac.find('\n') + 1), head("ARNDCQEGHILKMFPSTWYVBZX"));
  EXPECT_EQ(aac.substr(aac.find('\n') + 1, 9), "    1 A  ");
}

// An unusable korvu string (a CA-only query) shows X, the unknown residue, in the query
// column, so every row keeps its code field.
TEST_F(Pssms, UnusableKorvuStringGivesXInTheQueryColumn) {
  kd._QryKorvuSeq.clear();
  const std::string korvu = kd.KorvuPSSM();
  EXPECT_EQ(korvu.substr(korvu.find('\n') + 1, 9), "    1 X  ");
}

TEST_F(Pssms, NoneWithoutAllFour) {
  KorvuData none;
  EXPECT_EQ(none.KorvuPSSM(), "");
  EXPECT_EQ(none.SsePSSM(), "");
  EXPECT_EQ(none.AacPSSM(), "");
  EXPECT_EQ(none.AatPSSM(), "");
  kd._QryAatPPM.clear();  // the four are made together or not at all
  EXPECT_EQ(kd.SsePSSM(), "");
  EXPECT_EQ(kd.KorvuPSSM(), "");
}

TEST(TargetList, Texts) {
  const std::string nl = zu::Newline;
  const std::string longName(40, 'x');
  struct Case {
    const char* what;
    std::vector<std::string> patterns;
    std::string text;
  };
  const Case cases[] = {
      {"three", {"a", "b", "c"}, nl + "a, b, c"},
      {"one", {"dir/*.pdb"}, nl + "dir/*.pdb"},
      {"five", {"p1", "p2", "p3", "p4", "p5"}, nl + "p1, p2, p3, p4, p5"},
      {"seven", {"p1", "p2", "p3", "p4", "p5", "p6", "p7"}, nl + "p1, p2, p3, p4, p5, etc."},
      {"six", {"p1", "p2", "p3", "p4", "p5", "p6"}, nl + "p1, p2, p3, p4, p5, etc."},
      {"empty", {}, nl},
      {"an empty one", {"", "a"}, nl + ", a"},
      // A bar is a byte of the name like any other.
      {"names holding bars", {"a|b.pdb", "c"}, nl + "a|b.pdb, c"},
      // Wrapped at 70 before a blank; the wrapped line does not start with it.
      {"wrapped", {longName, longName, longName}, nl + longName + ", " + longName + "," + nl + longName},
      {"long without a later blank stays", {longName, longName}, nl + longName + ", " + longName},
  };
  KorvuData kd;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kd.TargetList(c.patterns), c.text);
  }
}

TEST(TargetList, DatabaseMode) {
  KorvuData kd;
  kd.using_targetDb = true;
  kd.TdbSet.push_back(std::make_shared<tdbData>());
  kd.TdbSet[0]->targetDb = "my_db";
  kd.TdbSet.push_back(std::make_shared<tdbData>());
  kd.TdbSet[1]->targetDb = "my_db-1";
  EXPECT_EQ(kd.TargetList({"a", "b"}), "Database     = my_db");
  EXPECT_EQ(kd.TargetList({}), "Database     = my_db");
}

}  // namespace
}  // namespace algos
