#pragma once
// A search state prepared by hand the way initialisation prepares it, for tests and
// benchmarks that run single stages without a whole search.
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/records.h"
#include "prot/builtin_matrices.h"
#include "prot/codes.h"
#include "prot/matrix.h"
#include "prot/readers.h"

namespace korvu_test {

// The parsed built-in KORVU and amino-acid matrices: matrix, codes and largest code.
inline void UseBuiltinMatrices(algos::KorvuData& kd) {
  const prot::ParsedSM km = prot::ParseUsrSM(prot::KorvuSMText());
  kd._KorvuSM = km.matrix;
  kd._KorvuCodes = km.codes;
  kd.maxKorvuCode = km.maxCode;
  const prot::ParsedSM am = prot::ParseUsrSM(prot::AacSMText());
  kd.AacSM = am.matrix;
  kd._AacCodes = am.codes;
  kd.maxAacCode = am.maxCode;
}

// The built-in matrices and the query q as initialisation sets them: points, AAC
// codes, size, and its KORVU codes (cleared when not valid).
inline void UseQuery(algos::KorvuData& kd, const prot::StructureData& q) {
  UseBuiltinMatrices(kd);
  kd.QryCAs = q.points;
  kd.QryAacSeq = prot::MakeAacSeq(q.seq);
  kd.qrySize = static_cast<std::int16_t>(q.seq.size());
  kd.qryEnd = static_cast<std::int16_t>(kd.qrySize + 1);
  kd._QryKorvuSeq = prot::MakeKorvuSeq(q.angles);
  kd.validQryKorvuSeq = prot::isValidKorvuSeq(kd._QryKorvuSeq);
  if (!kd.validQryKorvuSeq) kd._QryKorvuSeq.clear();
}

// The state the late stages start from, machine learning off: built-in matrices, the
// query q (points, codes, size; its KORVU codes cleared when not valid), one TM-score
// level, the derived score tables, memory cache, several subjects, the e-value scaling
// of the query's size, the structural DP and one empty sub-database. Mode and cuts are
// the caller's. kd must stay where it is: the DP refers to it.
inline void PrepareLateStages(algos::KorvuData& kd, const prot::StructureData& q) {
  UseQuery(kd, q);
  kd.set_TM_D0s_DD8s(1);
  kd.scoringMatrixDerivedData();
  kd.using_ML = false;
  kd.using_memCache = true;
  kd.multiSbjs = true;
  kd.eScaling = std::sqrt(double(kd.qrySize) / 320.0);
  kd.numRequiredHomologs = 500;
  algos::KorvuData* self = &kd;
  kd._FuncStrDP = [self](algos::SbjData& s, std::int32_t o, std::int32_t e, const algos::DPSMatrix& m,
                         std::span<const std::uint8_t> sse, bool cons) {
    return self->needlemanWunschPos(s, o, e, m, sse, cons);
  };
  kd.TdbSet.push_back(std::make_shared<algos::tdbData>());
  kd.setCurrentTdb(0);
}

}  // namespace korvu_test
