// The built-in model data against the constraints the loaders and votes rely on:
// network shapes, fixed layers and value ranges, the values kept exactly, and every
// stored tree's form (deflate stream, trailer, grammar, feature bounds, thresholds).
#include <gtest/gtest.h>
#include <zlib.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ml/dtree.h"
#include "ml/models.h"

namespace ml {
namespace {

constexpr std::size_t kTreeFeatureLimit[kNumDtSets] = {28, 32, 33};

TEST(TrainedNetworks, ShapesFixedLayersAndRanges) {
  const std::vector<NetList> sets = load_ANN_Models();
  ASSERT_EQ(sets.size(), kNumAnnSets);
  std::size_t trained = 0;
  for (std::size_t s = 0; s < kNumAnnSets; ++s) {
    ASSERT_EQ(sets[s].size(), kNetsPerSet);
    for (std::size_t k = 0; k < kNetsPerSet; ++k) {
      SCOPED_TRACE("set " + std::to_string(s) + " net " + std::to_string(k));
      const Net& net = sets[s][k];
      const NetShape& sh = kNetShapes[s][k];
      ASSERT_EQ(net.Layers.size(), 4u);
      const std::size_t sizes[4] = {std::size_t(sh.n), std::size_t(sh.h1), std::size_t(sh.h2), 1};
      for (std::size_t l = 0; l < 4; ++l) {
        EXPECT_EQ(net.Layers[l].NronValues.size(), sizes[l]);
        EXPECT_EQ(net.Layers[l].Weights.rows, sizes[l]);
        EXPECT_EQ(net.Layers[l].Weights.cols, l < 3 ? sizes[l + 1] : 1u);
      }
      ASSERT_TRUE(net.SelectedInputs);
      ASSERT_EQ(net.SelectedInputs->size(), std::size_t(sh.n));
      for (int i = 0; i < sh.n; ++i) {
        EXPECT_EQ((*net.SelectedInputs)[std::size_t(i)], sh.selected[std::size_t(i)]);
        EXPECT_LT(std::size_t((*net.SelectedInputs)[std::size_t(i)]), kSetVectorLength[s]);
      }
      for (float w : net.Layers[2].Weights.data) EXPECT_EQ(std::bit_cast<std::uint32_t>(w), 0x3F800000u);
      ASSERT_EQ(net.Layers[3].Weights.data.size(), 1u);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(net.Layers[3].Weights.data[0]), 0u);
      // Trained values: finite, layer 0 within [-0.9999, 0.9998], layer 1 within
      // [-3.59, 3.84] (bounds as float32).
      for (float w : net.Layers[0].Weights.data) {
        EXPECT_TRUE(std::isfinite(w));
        EXPECT_GE(w, -0.9999f);
        EXPECT_LE(w, 0.9998f);
      }
      for (float w : net.Layers[1].Weights.data) {
        EXPECT_TRUE(std::isfinite(w));
        EXPECT_GE(w, -3.59f);
        EXPECT_LE(w, 3.84f);
      }
      trained += net.Layers[0].Weights.data.size() + net.Layers[1].Weights.data.size();
    }
  }
  EXPECT_EQ(trained, kTrainedTotal);
}

TEST(TrainedNetworks, KeptValuesAreExact) {
  struct Row {
    std::size_t set, net, layer, row;
    std::vector<std::uint32_t> bits;
  };
  const Row rows[] = {
      {0, 0, 0, 0, {0xBF6C9FF4, 0xBE56EEF0, 0x3EBE52FC, 0xBF0B6981, 0xBEB13690, 0x3E15A8CE}},
      {0, 0, 1, 0, {0xC0368C27, 0xBEC8601C, 0xBF2320CF, 0x3E8AF5E2, 0x4055E891}},
      {2, 4, 0, 21, {0x3EB36A6D, 0xBED996AC, 0x3F2E96BE, 0xBF467585, 0x3F042941, 0x3E19808D}},
      {3, 0, 1, 0, {0x3DC6B4C2, 0x3F6B425F, 0xBF82C42B, 0xBE32049C, 0x3E96BAB3, 0xBDE168FE, 0x3F0C5503}},
  };
  const std::vector<NetList> sets = load_ANN_Models();
  for (const Row& r : rows) {
    if (builtin::kAnnPlaceholder[r.set]) continue;  // untrained set: nothing kept yet
    SCOPED_TRACE("set " + std::to_string(r.set) + " net " + std::to_string(r.net) + " layer " +
                 std::to_string(r.layer) + " row " + std::to_string(r.row));
    const WeightMatrix& w = sets[r.set][r.net].Layers[r.layer].Weights;
    ASSERT_LT(r.row, w.rows);
    ASSERT_LE(r.bits.size(), w.cols);
    for (std::size_t j = 0; j < r.bits.size(); ++j)
      EXPECT_EQ(std::bit_cast<std::uint32_t>(w(r.row, j)), r.bits[j]) << "value " << j;
  }
}

// Inflates a stored tree on its own: the deflate stream must end exactly 8 bytes before
// the end, and the trailer must hold the text's CRC-32 and length.
bool inflateStored(std::span<const std::uint8_t> stored, std::string& text, std::string& why) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return why = "inflateInit2", false;
  z.next_in = const_cast<Bytef*>(stored.data());
  z.avail_in = static_cast<uInt>(stored.size());
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    text.append(buf, sizeof buf - z.avail_out);
  }
  const uInt left = z.avail_in;
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return why = "no complete deflate stream", false;
  if (left != 8) return why = std::to_string(left) + " bytes after the stream", false;
  std::uint32_t crc, len;
  std::memcpy(&crc, stored.data() + stored.size() - 8, 4);
  std::memcpy(&len, stored.data() + stored.size() - 4, 4);
  const auto actual = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  if (crc != actual) return why = "CRC-32 mismatch", false;
  if (len != static_cast<std::uint32_t>(text.size())) return why = "length mismatch", false;
  return true;
}

// Strict compact grammar: digits with at most ".5" for thresholds, plain integers
// elsewhere, no leading zeros; counts nodes and the longest path.
struct Grammar {
  std::string_view t;
  std::size_t pos = 0;
  std::string err;
  bool lit(std::string_view s) {
    if (t.substr(pos, s.size()) != s) return err = "expected " + std::string(s) + " at " + std::to_string(pos), false;
    pos += s.size();
    return true;
  }
  bool number(bool half, double& v) {
    const std::size_t start = pos;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') ++pos;
    if (pos == start || (t[start] == '0' && pos - start > 1)) return err = "bad number at " + std::to_string(start), false;
    v = std::stod(std::string(t.substr(start, pos - start)));
    if (half && t.substr(pos, 2) == ".5") {
      pos += 2;
      v += 0.5;
    }
    return true;
  }
  // One node; depth counts tests from the root down to a missing child.
  bool node(std::size_t& nodes, int& depth, std::size_t limit) {
    ++nodes;
    int dl = 0, dr = 0;
    if (!lit("{L:")) return false;
    if (t.substr(pos, 1) == "n") ++pos; else if (!node(nodes, dl, limit)) return false;
    if (!lit(",R:")) return false;
    if (t.substr(pos, 1) == "n") ++pos; else if (!node(nodes, dr, limit)) return false;
    double T, F, l, r;
    if (!lit(",T:") || !number(true, T) || !lit(",F:") || !number(false, F) || !lit(",l:") ||
        !number(false, l) || !lit(",r:") || !number(false, r) || !lit("}"))
      return false;
    if (F >= double(limit)) return err = "feature " + std::to_string(int(F)) + " beyond the vector", false;
    if (T < 0.5 || T > 254.5) return err = "threshold off the byte scale", false;
    if ((l != 0 && l != 1) || (r != 0 && r != 1)) return err = "class other than 0 or 1", false;
    depth = 1 + std::max(dl, dr);
    return true;
  }
};

TEST(TrainedTrees, EveryStoredTreeDecodesWithinItsBounds) {
  const std::vector<std::vector<zu::Bytes>> sets = load_DT_Sets();
  ASSERT_EQ(sets.size(), kNumDtSets);
  for (std::size_t s = 0; s < kNumDtSets; ++s) {
    ASSERT_EQ(sets[s].size(), kTreesPerSet);
    for (std::size_t t = 0; t < kTreesPerSet; ++t) {
      SCOPED_TRACE("set " + std::to_string(s) + " tree " + std::to_string(t));
      std::string text, why;
      ASSERT_TRUE(inflateStored(sets[s][t], text, why)) << why;
      EXPECT_EQ(StoredTreeText(sets[s][t]), text);
      Grammar g{text};
      std::size_t nodes = 0;
      int depth = 0;
      ASSERT_TRUE(g.node(nodes, depth, kTreeFeatureLimit[s])) << g.err;
      EXPECT_EQ(g.pos, text.size()) << "text after the root node";
      const TreeRef tree = LoadDTreeCartC(sets[s][t]);
      ASSERT_TRUE(tree);
      EXPECT_EQ(tree->NumNodes(), nodes);
      // The JSON way reads the same tree as the direct parser.
      const TreeRef viaJson = ParseCompactTree_JSON(text);
      ASSERT_TRUE(viaJson);
      ASSERT_EQ(viaJson->NumNodes(), nodes);
      for (std::size_t i = 0; i < nodes; ++i) {
        const classifierNode& a = tree->Nodes()[i];
        const classifierNode& b = viaJson->Nodes()[i];
        EXPECT_TRUE(a.F == b.F && a.N == b.N && a.P == b.P && a.T == b.T) << "node " << i;
      }
      // Every test of a trained tree matters: a node without children answers
      // differently on its two sides. A one-node tree is no exception (with equal
      // classes it would accept or reject every subject and do no work).
      if (!builtin::kDtPlaceholder[s])
        for (std::size_t i = 0; i < nodes; ++i) {
          const classifierNode& n = tree->Nodes()[i];
          if (!n.L && !n.R) EXPECT_NE(n.N, n.P) << "childless node " << i << " of " << nodes;
        }
    }
  }
}

}  // namespace
}  // namespace ml
