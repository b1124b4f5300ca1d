#pragma once
// Binary classification trees over the bytes of a feature vector, their compact
// text and their stored (headerless gzip) form.
//
// Compact tree text, one node:
//   {L:left,R:right,T:threshold,F:feature,l:left class,r:right class}
// left/right are nodes or the letter n. A row goes left when T > row[F] (as float32),
// otherwise right; a missing child ends the descent with l (left) or r (right).
//
// A loaded tree is never changed; any number of threads may descend it at once.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zu/bytes.h"

namespace ml {

struct classifierNode {
  std::uint8_t F = 0;  // feature index tested
  std::uint8_t N = 0;  // class when the row goes left and there is no left child
  std::uint8_t P = 0;  // class when the row goes right and there is no right child
  float T = 0.0f;      // threshold
  const classifierNode* L = nullptr;
  const classifierNode* R = nullptr;
};

// The class of one row. A test of a byte beyond the row gives class 0 (no evidence).
std::uint8_t classifierPredictSingle(const classifierNode* node, std::span<const std::uint8_t> row);
// One class byte per row, in row order.
zu::Bytes classifierPredictFromNode(const classifierNode* node,
                                    std::span<const std::span<const std::uint8_t>> rows);

// One tree. The nodes live in one block owned by the tree (RootNode is its first
// node), so a tree moves but is not copied.
class DTreeCartC {
 public:
  DTreeCartC() = default;
  DTreeCartC(const DTreeCartC&) = delete;
  DTreeCartC& operator=(const DTreeCartC&) = delete;
  DTreeCartC(DTreeCartC&&) noexcept = default;
  DTreeCartC& operator=(DTreeCartC&&) noexcept = default;

  const classifierNode* RootNode() const { return nodes_.empty() ? nullptr : nodes_.data(); }
  std::size_t NumNodes() const { return nodes_.size(); }
  std::span<const classifierNode> Nodes() const { return nodes_; }

  std::uint8_t PredictSingle(std::span<const std::uint8_t> row) const {
    return classifierPredictSingle(RootNode(), row);
  }
  zu::Bytes Predict(std::span<const std::span<const std::uint8_t>> rows) const {
    return classifierPredictFromNode(RootNode(), rows);
  }

  // Builder interface for the parsers: node i's children as indices (-1 = none).
  struct RawNode {
    classifierNode node;
    std::int32_t left = -1, right = -1;
  };
  // Takes the nodes reachable from raw[root] (child indices anywhere in the list),
  // renumbered in preorder. False (tree unchanged) when an index is out of range or a
  // node is reached twice.
  bool Assign(const std::vector<RawNode>& raw, std::int32_t root = 0);

 private:
  std::vector<classifierNode> nodes_;
};

using TreeRef = std::shared_ptr<const DTreeCartC>;

// The compact text as JSON: "{RootNode:" + text + "}", then every "l" -> "N",
// "r" -> "P", "{" -> "{\"", ":" -> "\":", "," -> ",\"", ":n" -> ":null", in that order.
std::string restoreModelBytes(std::string_view text);

// A tree from its compact text; null when the text does not give a tree (not JSON
// after restoring, no root node). Well-formed texts take a direct parser; anything
// else goes the JSON way, whose rules both follow.
TreeRef ParseCompactTree(std::string_view text);
// The JSON way alone (restoreModelBytes, then the JSON reader): the reference that the
// direct parser is checked against.
TreeRef ParseCompactTree_JSON(std::string_view text);

// The fixed gzip header that stored trees leave out.
inline constexpr std::uint8_t kStoredTreeHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00,
                                                       0x00, 0x00, 0x00, 0x00, 0xFF};

// The compact text of a stored tree: the header put back and gunzipped; on a bad
// trailer or a cut stream, the text decoded so far.
std::string StoredTreeText(std::span<const std::uint8_t> stored);

// A tree from its stored form; null when it does not decode to a tree.
TreeRef LoadDTreeCartC(std::span<const std::uint8_t> stored);

}  // namespace ml
