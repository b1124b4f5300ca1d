// The word-matching screen: size, SSE and AAT composition and the SSE words a subject
// shares with the query, turned into probabilities by three rational curves. It sees
// every representative of a sub-database and aligns nothing, so its tests run from
// cheap to dear and a subject rejected early is never read further.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/stage_frame.h"
#include "engine/tdb_reader.h"  // ReadDbBytes
#include "ml/dtree.h"
#include "ml/models.h"
#include "prot/codes.h"
#include "zu/fd.h"
#include "zu/numeric.h"
#include "zu/parallel.h"

namespace algos {

namespace {

constexpr float kE = 1e-15f;

// Composition difference of one code: abs(q - s) / (max(q, s) + e), float32.
float compDiff(float q, float s) { return std::abs(q - s) / (std::max(q, s) + kE); }

double floorP(double p) { return p < 1e-15 ? 1e-15 : p; }

// 1 - 0.01 * num(v) / den(v), both quartics in float64.
double curve(double v, const double (&num)[5], const double (&den)[4]) {
  const double v2 = std::pow(v, 2.0), v3 = std::pow(v, 3.0), v4 = std::pow(v, 4.0);
  const double n = num[0] * v4 + num[1] * v3 + num[2] * v2 + num[3] * v + num[4];
  const double d = den[0] * v4 + den[1] * v3 + den[2] * v2 + den[3] * v + 1.0;
  return 1.0 - 0.01 * n / d;
}

constexpr double kP1Num[5] = {3057.4193, -6645.4876, 4279.2832, -800.4043, 101.2836};
constexpr double kP1Den[4] = {-85.0667, 74.9112, 1.7538, 0.8749};
constexpr double kP2Num[5] = {-1157708.6394, 1392029.0743, -536987.9352, 65917.4248, 100.0001};
constexpr double kP2Den[4] = {-540022.5752, 140911.7522, -1390.6639, 716.9864};
constexpr double kP3Num[5] = {-1963.5877, 3768.7576, -2167.5556, 203.9404, 99.7567};
constexpr double kP3Den[4] = {533.7385, -269.4461, 37.3685, 1.7573};

// Does word occur in codes at a start position below limit?
bool occursBefore(std::span<const std::uint8_t> codes, std::span<const std::uint8_t> word,
                  std::size_t limit) {
  const std::size_t w = word.size();
  if (w == 0) return limit > 0;
  if (codes.size() < w) return false;
  const std::size_t last = std::min(limit, codes.size() - w + 1);
  const std::uint8_t first = word[0];
  for (std::size_t i = 0; i < last; ++i)
    if (codes[i] == first && std::memcmp(codes.data() + i, word.data(), w) == 0) return true;
  return false;
}

// First position of word in codes, or npos.
std::size_t findWord(std::span<const std::uint8_t> codes, std::span<const std::uint8_t> word,
                     std::size_t limit) {
  const std::size_t w = word.size();
  if (codes.size() < w) return std::string_view::npos;
  const std::size_t last = std::min(limit, codes.size() - w + 1);
  for (std::size_t i = 0; i < last; ++i)
    if (std::memcmp(codes.data() + i, word.data(), w) == 0) return i;
  return std::string_view::npos;
}

// U: the summed scores of the base words found anywhere in the subject's string (the
// plain search; the stage uses the packed one below).
std::int32_t baseWordsFound(std::span<const std::uint8_t> sbj,
                            const std::vector<wordCountScore>& words) {
  std::int32_t U = 0;
  for (const wordCountScore& wd : words)
    if (occursBefore(sbj, wd.Word, sbj.size())) U += wd.score;
  return U;
}

// ---- packed word search: every code 2 bits, a word of up to 32 codes one key ----

// Key of a word, false when it cannot be packed (a code above 3).
bool packWord(std::span<const std::uint8_t> w, std::uint64_t& key) {
  key = 0;
  for (std::uint8_t c : w) {
    if (c > 3) return false;
    key = (key << 2) | c;
  }
  return true;
}

// Packs a word list whose words all have one length of 1..32 codes; 0 otherwise.
std::size_t packWords(const std::vector<wordCountScore>& words, std::vector<std::uint64_t>& keys) {
  keys.clear();
  if (words.empty()) return 0;
  const std::size_t w = words.front().Word.size();
  if (w == 0 || w > 32) return 0;
  keys.reserve(words.size());
  for (const wordCountScore& wd : words) {
    std::uint64_t k;
    if (wd.Word.size() != w || !packWord(wd.Word, k)) {
      keys.clear();
      return 0;
    }
    keys.push_back(k);
  }
  return w;
}

// The keys of every window of w codes of a subject (w <= 32, codes 0..3).
void windowKeys(std::span<const std::uint8_t> sbj, std::size_t w, std::vector<std::uint64_t>& out) {
  out.clear();
  if (sbj.size() < w) return;
  const std::uint64_t mask = w == 32 ? ~std::uint64_t{0} : (std::uint64_t{1} << (2 * w)) - 1;
  out.resize(sbj.size() - w + 1);
  std::uint64_t key = 0;
  for (std::size_t p = 0; p < sbj.size(); ++p) {
    key = ((key << 2) | sbj[p]) & mask;
    if (p + 1 >= w) out[p + 1 - w] = key;
  }
}

// The ordered word walk on window keys (the same rule as orderedWordWalk).
WordWalk walkKeys(std::span<const std::uint64_t> windows, std::span<const std::uint64_t> words,
                  const std::vector<wordCountScore>& list, std::size_t sbjLen) {
  WordWalk r;
  std::size_t start = 0, window = 5;
  const std::size_t n = windows.size();
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::uint64_t key = words[k];
    const std::size_t limit = std::min(n, start + window);
    std::size_t p = start;
    while (p < limit && windows[p] != key) ++p;
    if (p < limit) {
      start = p + 1;
      r.sum += list[k].score;
      r.hits += 1;
      window = 5;
    } else {
      if (window == 5) r.misses += 1;
      window += 2;
    }
  }
  r.restLen = sbjLen - std::min(start, sbjLen);
  return r;
}

// Stored bytes to codes, as the database reader decodes them: the SSE code in bits 5
// and 6 (coil beyond 3), AAC codes beyond 26 read as X.
std::uint8_t sseFromStoredByte(std::uint8_t b) {
  const std::uint8_t c = b >> 5;
  return c > 3 ? std::uint8_t{0} : c;
}
std::uint8_t aacFromStoredByte(std::uint8_t b) { return b > 26 ? std::uint8_t{24} : b; }

// Read buffers of the database subjects, one pair per worker thread, reused for every
// subject the worker screens.
thread_local zu::Bytes tlSseCodes, tlAacCodes;

// A subject's sbjSize bytes of an open database file at its offset, decoded in place
// into buf; a read that fails is kept as in the reader, its bytes 0 meanwhile.
template <class Decode>
std::span<const std::uint8_t> readDbCodes(dbFilePointers& fps, tdb::FileKind file, const SbjData& sbj, zu::Bytes& buf,
                                          Decode decode) {
  const auto n = static_cast<std::size_t>(sbj.sbjSize > 0 ? sbj.sbjSize : 0);
  buf.assign(n, 0);
  if (n > 0) (void)ReadDbBytes(fps, file, buf.data(), n, sbj.sbjFilePos);
  for (auto& b : buf) b = decode(b);
  return buf;
}

bool inMemCache(const SbjData& sbj, zu::Bytes memCacheData::*codes) {
  return sbj.memCache && !((*sbj.memCache).*codes).empty();
}

// One kind of a subject's codes: those in the memory cache in place; else a database
// subject's read from its file into this thread's buffer buf; else computed into own.
template <class Decode, class Compute>
std::span<const std::uint8_t> screenCodes(const SbjData& sbj, zu::Bytes memCacheData::*cached,
                                          bool fromDb, tdb::FileKind file, zu::Bytes& buf,
                                          Decode decode, zu::Bytes& own, Compute compute) {
  if (inMemCache(sbj, cached)) return (*sbj.memCache).*cached;
  if (fromDb) return readDbCodes(*sbj.dbFps, file, sbj, buf, decode);
  own = compute();
  return own;
}

}  // namespace

double screenCurveP1(double M) { return curve(M, kP1Num, kP1Den); }
double screenCurveP2(double T) { return curve(T, kP2Num, kP2Den); }
double screenCurveP3(double G) { return curve(G, kP3Num, kP3Den); }

// Only whether the first occurrence lies inside the window matters, so the search
// stops at the window.
WordWalk orderedWordWalk(std::span<const std::uint8_t> sbjSse,
                         const std::vector<wordCountScore>& words) {
  WordWalk r;
  std::span<const std::uint8_t> rest = sbjSse;
  std::size_t window = 5;
  for (const wordCountScore& wd : words) {
    const std::size_t i = findWord(rest, wd.Word, window);
    if (i != std::string_view::npos) {
      rest = rest.subspan(i + 1);
      r.sum += wd.score;
      r.hits += 1;
      window = 5;
    } else {
      if (window == 5) r.misses += 1;
      window += 2;
    }
  }
  r.restLen = rest.size();
  return r;
}

void KorvuData::prepareScreenWords() {
  ScreenWordKeys& k = _ScreenWordKeys;
  k.baseLen = packWords(_QrySseBaseWordScores, k.base);
  k.countLen = packWords(_QrySseWordCountScores, k.counted);
  k.baseSrc = _QrySseBaseWordScores.data();
  k.countSrc = _QrySseWordCountScores.data();
  k.baseN = _QrySseBaseWordScores.size();
  k.countN = _QrySseWordCountScores.size();
}

bool KorvuData::sbjWordMatchPassed(SbjData& sbj, double x) {
  ScreenScratch scratch;
  return sbjWordMatchPassed(sbj, x, scratch);
}

bool KorvuData::sbjWordMatchPassed(SbjData& sbj, double x, ScreenScratch& ws) {
  const bool minor = using_minFilters;
  // 1. Size (a subject without residues has no composition either).
  if (sbj.sbjSize < wordSize || sbj.sbjSize <= 0) return false;
  const float S = static_cast<float>(sbj.sbjSize);
  const float Q = static_cast<float>(qrySize);

  // 2. SSE composition.
  // Codes held in the memory cache are read in place. A database subject's codes are
  // read into this thread's buffers and cached only if the subject passes (most do
  // not); the others come from the accessors.
  const bool fromDb = using_targetDb && sbj.dbFps != nullptr;
  const bool sseCached = inMemCache(sbj, &memCacheData::_SbjSseSeq);
  zu::Bytes sseRead;
  const std::span<const std::uint8_t> sse =
      screenCodes(sbj, &memCacheData::_SbjSseSeq, fromDb, tdb::FileKind::srt, tlSseCodes,
                  sseFromStoredByte, sseRead, [&] { return sseSeq(sbj); });
  std::int32_t sc[4] = {0, 0, 0, 0};
  for (std::uint8_t c : sse) ++sc[c & 3];  // codes above 3 already read as coil
  const float sH = static_cast<float>(sc[1]) / S, sE = static_cast<float>(sc[2]) / S,
              sT = static_cast<float>(sc[3]) / S, sC = static_cast<float>(sc[0]) / S;
  const float dH = compDiff(_QrySseProps[1], sH), dE = compDiff(_QrySseProps[2], sE),
              dT = compDiff(_QrySseProps[3], sT), dC = compDiff(_QrySseProps[0], sC);
  const float sseMean = (((dE + dH) + dT) + dC) * 0.25f;
  const float sseMinHE = std::min(dH, dE), sseMinTC = std::min(dT, dC);
  const float sseMin = std::min(sseMinHE, sseMinTC);
  const float sseMax = std::max(std::max(dH, dE), std::max(dT, dC));
  const float Lf = std::min(S, Q) / std::max(S, Q);
  const double L = Lf;
  const double A1 = std::max(static_cast<double>(1.0f - sseMin), 1e-15);
  const double A2 = A1 * L;
  const double M = std::sqrt(A2);
  const float N = static_cast<float>(std::sqrt(static_cast<double>((1.0f - sseMinTC) + kE) *
                                               static_cast<double>((1.0f - sseMinHE) + kE)));

  // 3. SSE tests.
  if (minor) {
    if (sseMean > 0.79f || L < 0.13 || M < 0.31 || N < 0.21f || sseMin > 0.49f) return false;
    if (evalCut <= 1.0) {
      if (M < 0.76 || N < 0.65f || L < 0.6 || A1 < 0.73 || sseMean > 0.65f) return false;
    } else if (evalCut <= 10.0) {
      if (N < 0.76f || M < 0.57 || L < 0.35 || A1 < 0.73 || sseMean > 0.47f) return false;
    } else if (evalCut <= 100.0) {
      if (N < 0.68f || M < 0.42 || L < 0.23 || A1 < 0.7) return false;
    }
  }

  // 4. Curve p1.
  const double p1 = floorP(screenCurveP1(M));
  if (std::isnan(p1) || -std::log2(p1) * x * 0.7 > evalCut) return false;

  // 5. AAT composition.
  const bool aacCached = inMemCache(sbj, &memCacheData::_SbjAacSeq);
  zu::Bytes aacRead;
  const std::span<const std::uint8_t> aac =
      screenCodes(sbj, &memCacheData::_SbjAacSeq, fromDb, tdb::FileKind::seq, tlAacCodes,
                  aacFromStoredByte, aacRead, [&] { return SbjAacSeq(sbj); });
  const auto& aatTable = prot::AatTable();
  std::int32_t ac[6] = {0, 0, 0, 0, 0, 0};
  for (std::uint8_t c : aac) ++ac[aatTable[c]];
  const float aG = static_cast<float>(ac[1]) / S, aS = static_cast<float>(ac[2]) / S,
              aF = static_cast<float>(ac[3]) / S, aK = static_cast<float>(ac[4]) / S,
              aD = static_cast<float>(ac[5]) / S;
  const float dG = compDiff(_QryAatProps[1], aG), dS = compDiff(_QryAatProps[2], aS),
              dF = compDiff(_QryAatProps[3], aF), dK = compDiff(_QryAatProps[4], aK),
              dD = compDiff(_QryAatProps[5], aD);
  const float aatMean = ((((dG + dF) + dS) + dK) + dD) * 0.2f;
  const float aatMinFG = std::min(dF, dG);
  const float aatMinSKD = std::min(std::min(dS, dK), dD);
  const float aatMin = std::min(aatMinFG, aatMinSKD);
  const float aatMax = std::max(std::max(std::max(dG, dS), std::max(dF, dK)), dD);
  const double T = std::cbrt(A2 * std::max(static_cast<double>(1.0f - aatMin), 1e-15));
  const float R = static_cast<float>(std::sqrt(static_cast<double>((1.0f - aatMinSKD) + kE) *
                                               static_cast<double>((1.0f - aatMinFG) + kE)));

  // 6. AAT tests.
  if (minor) {
    if (aatMean > 0.56f || T < 0.45 || R < 0.59f || aatMinFG > 0.55f || aatMinSKD > 0.6f ||
        aatMin > 0.35f)
      return false;
    if (evalCut <= 1.0) {
      if (T < 0.85 || R < 0.65f) return false;
    } else if (evalCut <= 10.0) {
      if (T < 0.73 || R < 0.65f) return false;
    } else if (evalCut <= 100.0) {
      if (T < 0.65) return false;
    }
  }

  // 7. Curve p2.
  const double p2 = floorP(screenCurveP2(T));
  if (std::isnan(p2) || -std::log2(p2) * x > evalCut) return false;

  // A zero word divisor leaves the word fractions undefined: a subject of 4 or of
  // wordSize + 4 residues, or a query without a base word (shorter than 5), is
  // rejected here rather than scored with a NaN.
  const float den1 = S - 4.0f;
  const float den2 = S - 4.0f - static_cast<float>(wordSize);
  if (den1 == 0.0f || den2 == 0.0f || qrySseBaseWordsTotalScore == 0) return false;

  // 8. Word evidence.
  std::int32_t U = 0;
  WordWalk w1, w2;
  const ScreenWordKeys& wk = _ScreenWordKeys;
  const bool packed = wk.baseLen == 5 && wk.baseSrc == _QrySseBaseWordScores.data() &&
                      wk.baseN == _QrySseBaseWordScores.size() &&
                      wk.countSrc == _QrySseWordCountScores.data() &&
                      wk.countN == _QrySseWordCountScores.size() &&
                      (wk.countLen > 0 || wk.countN == 0) &&
                      std::all_of(sse.begin(), sse.end(), [](std::uint8_t c) { return c <= 3; });
  if (packed) {
    windowKeys(sse, 5, ws.win5);
    std::uint64_t seen[16] = {};
    for (std::uint64_t k : ws.win5) seen[k >> 6] |= std::uint64_t{1} << (k & 63);
    for (std::size_t k = 0; k < wk.base.size(); ++k)
      if ((seen[wk.base[k] >> 6] >> (wk.base[k] & 63)) & 1u) U += _QrySseBaseWordScores[k].score;
    w1 = walkKeys(ws.win5, wk.base, _QrySseBaseWordScores, sse.size());
    if (wk.countN > 0) {
      windowKeys(sse, wk.countLen, ws.winW);
      w2 = walkKeys(ws.winW, wk.counted, _QrySseWordCountScores, sse.size());
    }
  } else {
    U = baseWordsFound(sse, _QrySseBaseWordScores);
    w1 = orderedWordWalk(sse, _QrySseBaseWordScores);
    w2 = orderedWordWalk(sse, _QrySseWordCountScores);
  }

  // 9. Word tests.
  const float W1 = static_cast<float>(w1.hits) / den1;
  const float X1 = static_cast<float>(w1.misses) / den1;
  const float X2 = static_cast<float>(w2.misses) / den2;
  const float W2 = static_cast<float>(w2.hits) / den2;
  if (minor) {
    if (U + w1.sum < 260) return false;
    if (W1 < 0.013f || X1 > 0.32f) return false;
    if (U + w1.sum + w2.sum < 260) return false;
    if (X2 > 0.15f) return false;
  }

  // 10. Word score.
  const float Z = (static_cast<float>(w1.sum + 10 * U + w2.sum) + kE) * ((W2 + W1) + kE);
  sbj.tmpScore = Z;
  if (minor && Z < 700.0f) return false;

  // 11. Normalised word values and the combined evidence.
  const float B = static_cast<float>(qrySseBaseWordsTotalScore);
  const float fU = static_cast<float>(U) / B;
  const float f1 = static_cast<float>(w1.sum) / B;
  // Without a counted word the share is 0 (its divisor is 0).
  const float f2 = qrySseWordsTotalScore != 0
                       ? static_cast<float>(w2.sum) / static_cast<float>(qrySseWordsTotalScore)
                       : 0.0f;
  const float Zn = Z / ((11.0f * B + static_cast<float>(qrySseWordsTotalScore)) * ((W2 + W1) + kE));
  const double T3 = (T * T) * T;
  double g = static_cast<double>(W1 + kE);
  g = g * T3;
  g = g * static_cast<double>((1.0f - X1) + kE);
  g = g * static_cast<double>((1.0f - X2) + kE);
  g = g * static_cast<double>(fU + kE);
  g = g * static_cast<double>(f1 + kE);
  const double G = std::pow(g, 0.125);
  // More misses than positions (a small subject against a long query) can make the
  // product negative; its root is no number, and the subject has no usable evidence.
  if (!std::isfinite(G) || !std::isfinite(Zn)) return false;
  if (minor) {
    if (fU < 0.08f || Zn < 0.07f || G < 0.23) return false;
    if (evalCut <= 1.0 && G < 0.45) return false;
  }

  // 12. Curve p3.
  const double p3 = floorP(screenCurveP3(G));
  if (!std::isfinite(p3) || -std::log2(p3) * x > evalCut) return false;

  // 13. Pass.
  if (fromDb && using_memCache && sbj.memCache) {
    if (!sseCached) sbj.memCache->_SbjSseSeq.assign(sse.begin(), sse.end());
    if (!aacCached) sbj.memCache->_SbjAacSeq.assign(aac.begin(), aac.end());
  }
  sbj.probScore = static_cast<float>(p3);
  const auto sizeDiff = static_cast<std::int16_t>(std::abs(qrySize - sbj.sbjSize));
  sbj.tmpScore = Z / (static_cast<float>(sizeDiff) + Q);
  if (using_ML) {
    zu::Bytes& f = sbj._ML_Data;
    f.assign(28, 0);
    const auto logScaled = [](std::int16_t n) {
      const float l = static_cast<float>(std::log10(static_cast<double>(n)));
      return (l - 1.0f) / 3.0f;
    };
    f[0] = featureByte(logScaled(qrySize));
    f[1] = featureByte(logScaled(sbj.sbjSize));
    f[2] = featureByte(Lf);
    f[3] = featureByte(dH);
    f[4] = featureByte(dE);
    f[5] = featureByte(dT);
    f[6] = featureByte(dC);
    f[7] = featureByte(dG);
    f[8] = featureByte(dS);
    f[9] = featureByte(dF);
    f[10] = featureByte(dK);
    f[11] = featureByte(dD);
    f[12] = featureByte(sseMin);
    f[13] = featureByte(sseMax);
    f[14] = featureByte(aatMin);
    f[15] = featureByte(aatMax);
    f[16] = featureByte((((1.0f - dH) + kE) * ((1.0f - dE) + kE)) * ((1.0f - dT) + kE) *
                        ((1.0f - dC) + kE));
    f[17] = featureByte(((((1.0f - dF) + kE) * ((1.0f - dG) + kE)) * ((1.0f - dS) + kE)) *
                            ((1.0f - dK) + kE) * ((1.0f - dD) + kE));
    f[18] = featureByte(W1);
    f[19] = featureByte(X1);
    f[20] = featureByte(fU);
    f[21] = featureByte(f1);
    f[22] = featureByte(static_cast<float>(wordSize) / 10.0f);
    f[23] = featureByte(W2);
    f[24] = featureByte(X2);
    f[25] = featureByte(f2);
    f[26] = featureByte(Zn);
    f[27] = featureByte(static_cast<float>(G));
  }
  return true;
}

bool KorvuData::voteTest_WordMatching(SbjData& sbj, const NetVote* vote, double x) const {
  if (vote) {
    if (vote->votes == 0 && using_minFilters) return false;
    sbj.probScore = static_cast<float>(std::cbrt(static_cast<double>(sbj.probScore * vote->mean * vote->mean)));
  }
  return probTestPassed(sbj.probScore, x, evalCut, ProbLog::Natural);
}

namespace {

// One worker's share of the screen's pass, a cache line of its own: the word-search
// buffers and the slots it rejected. The slots are emptied after the join, on the
// stage's thread: neighbouring slots belong to other workers (interlaced split), and
// freeing a subject from a worker would contend for the heap of the loader that made
// it.
struct alignas(64) ScreenWorker {
  KorvuData::ScreenScratch scratch;
  ml::NetList noNets;  // the vote's list when there are no networks
  std::vector<std::size_t> rejected;
};

}  // namespace

// The per-subject test, the tree vote and the network vote each decide on one subject
// alone, and nothing but compaction runs between them; so one pass runs all three for
// each subject in turn. The survivors, their scores and their order are those of three
// passes, and the workers start once per sub-database instead of three times.
void KorvuData::screen_WordMatching() {
  if (!curTdb) return;
  SbjList& sbjs = curTdb->Sbjs;
  const double x = stageFactor(16.0, 4.2, fEvalCut, eScaling);
  const double xv = stageFactor(6.7, 8.0, fEvalCut, eScaling);
  const float cut = static_cast<float>(0.9 - 0.01 * fEvalCut);
  prepareScreenWords();

  // The tree vote of model set 0: only with kept trees, one of which must accept.
  const std::vector<ml::TreeRef>* trees = nullptr;
  if (using_ML && using_minFilters && _ModelSets_DT) {
    const std::vector<ml::TreeRef>& t = _ModelSets_DT->sets[0];
    if (std::any_of(t.begin(), t.end(), [](const ml::TreeRef& r) { return r != nullptr; })) trees = &t;
  }
  // The networks of model set 0, one list per worker (never more workers than lists).
  std::vector<ml::NetList>* nets = nullptr;
  if (using_ML && _TModelSets_ANN && !_TModelSets_ANN->sets[0].empty()) nets = &_TModelSets_ANN->sets[0];
  std::int64_t maxWorkers = numThreads < 1 ? 1 : numThreads;
  if (nets) maxWorkers = std::min<std::int64_t>(maxWorkers, static_cast<std::int64_t>(nets->size()));

  {
    const std::size_t n = sbjs.size();
    std::vector<ScreenWorker> workers(zu::NumWorkers(n, maxWorkers));
    const std::size_t step = workers.size();
    zu::RunWorkers(step, [&](std::size_t w) {
      ScreenWorker& me = workers[w];
      for (std::size_t i = w; i < n; i += step) {
        if (dbReadFailed()) break;  // the search ends after this stage
        SbjData* s = sbjs[i].get();
        if (!s) continue;
        bool keep = sbjWordMatchPassed(*s, x, me.scratch);
        if (keep && trees) {
          keep = false;
          for (const ml::TreeRef& t : *trees)
            if (t && t->PredictSingle(s->_ML_Data) == 1) {
              keep = true;
              break;
            }
        }
        if (keep) {
          if (using_ML) {
            const NetVote v = pred(nets ? (*nets)[w] : me.noNets, s->_ML_Data, cut);
            keep = voteTest_WordMatching(*s, &v, xv);
          } else {
            keep = voteTest_WordMatching(*s, nullptr, xv);
          }
        }
        if (!keep) me.rejected.push_back(i);
      }
    });
    for (const ScreenWorker& w : workers)
      for (std::size_t i : w.rejected) rejectSbj(i, true);
  }
  compactValidSbjs();
  if (dbScale == 3) zu::ClearMem();  // as after every vote pass

  if (!sorting || sbjs.empty()) return;
  sortSbjsByKey(sbjs, [](const SbjData& s) { return s.tmpScore; });
  if (!making_pssm) cutNumSbjs(32.0f);
}

}  // namespace algos
