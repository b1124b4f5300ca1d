#include "ml/dtree.h"

#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>

#include "zu/gzip.h"
#include "zu/text.h"

namespace ml {

std::uint8_t classifierPredictSingle(const classifierNode* node, std::span<const std::uint8_t> row) {
  while (node != nullptr) {
    if (node->F >= row.size()) return 0;  // a row too short for the tree
    if (node->T > static_cast<float>(row[node->F])) {
      if (node->L == nullptr) return node->N;
      node = node->L;
    } else {
      if (node->R == nullptr) return node->P;
      node = node->R;
    }
  }
  return 0;
}

zu::Bytes classifierPredictFromNode(const classifierNode* node,
                                    std::span<const std::span<const std::uint8_t>> rows) {
  zu::Bytes out(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) out[i] = classifierPredictSingle(node, rows[i]);
  return out;
}

bool DTreeCartC::Assign(const std::vector<RawNode>& raw, std::int32_t root) {
  if (raw.empty()) return false;
  // Renumber the nodes reachable from the root in preorder (left subtree first), so
  // equal trees get equal blocks whichever parser built them; a node reached twice
  // (a cycle or a shared child) is refused.
  const auto n = static_cast<std::int32_t>(raw.size());
  std::vector<std::int32_t> newIdx(raw.size(), -1);
  std::vector<std::int32_t> order;
  order.reserve(raw.size());
  std::vector<std::int32_t> stack{root};
  while (!stack.empty()) {
    const std::int32_t i = stack.back();
    stack.pop_back();
    if (i < 0 || i >= n || newIdx[i] >= 0) return false;
    newIdx[i] = static_cast<std::int32_t>(order.size());
    order.push_back(i);
    if (raw[i].right >= 0) stack.push_back(raw[i].right);
    if (raw[i].left >= 0) stack.push_back(raw[i].left);
  }
  std::vector<classifierNode> nodes(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    const RawNode& r = raw[order[k]];
    nodes[k] = r.node;
    nodes[k].L = r.left >= 0 ? nodes.data() + newIdx[r.left] : nullptr;
    nodes[k].R = r.right >= 0 ? nodes.data() + newIdx[r.right] : nullptr;
  }
  nodes_ = std::move(nodes);  // the block moves, the pointers into it stay valid
  return true;
}

namespace {

// ---- the JSON way: decoding by field name, case-insensitively, like a reflective
// decoder into the node record: unknown keys are skipped, values of the wrong kind or
// out of range leave the field as it was, a repeated key decodes again into the same
// node, null removes a child. ----

enum class Key : std::uint8_t { None, RootNode, L, R, T, F, N, P };

bool foldEq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

class TreeSax {
 public:
  using json = nlohmann::json;
  std::vector<DTreeCartC::RawNode> nodes;
  std::int32_t root = -1;

  bool null() {
    if (std::int32_t* child = childSlot()) *child = -1;
    return true;
  }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t v) {
    if (node() == nullptr) return true;
    if (pending_ == Key::T) node()->node.T = static_cast<float>(v);
    else if (v >= 0 && v <= 255) setByte(static_cast<std::uint8_t>(v));
    return true;
  }
  bool number_unsigned(json::number_unsigned_t v) {
    if (node() == nullptr) return true;
    if (pending_ == Key::T) node()->node.T = static_cast<float>(v);
    else if (v <= 255) setByte(static_cast<std::uint8_t>(v));
    return true;
  }
  bool number_float(json::number_float_t, const json::string_t& text) {
    if (node() == nullptr || pending_ != Key::T) return true;  // no integer for F, N, P
    float f = 0.0f;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), f);
    if (r.ec == std::errc() && r.ptr == text.data() + text.size()) node()->node.T = f;
    return true;
  }
  bool string(json::string_t&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) {
    if (frames_.empty()) {
      frames_.push_back(kTop);
      return true;
    }
    std::int32_t* slot = childSlot();
    if (slot == nullptr) {
      frames_.push_back(kSkip);
      return true;
    }
    std::int32_t idx = *slot;
    if (idx < 0) {
      idx = static_cast<std::int32_t>(nodes.size());
      *slot = idx;
      nodes.emplace_back();  // may move the vector the slot lives in: not used again
    }
    frames_.push_back(idx);
    pending_ = Key::None;
    return true;
  }
  bool end_object() {
    frames_.pop_back();
    pending_ = Key::None;
    return true;
  }
  bool start_array(std::size_t) {
    frames_.push_back(kSkip);
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    pending_ = Key::None;
    return true;
  }
  bool key(json::string_t& k) {
    pending_ = Key::None;
    if (frames_.empty() || frames_.back() == kSkip) return true;
    if (frames_.back() == kTop) {
      if (foldEq(k, "RootNode")) pending_ = Key::RootNode;
      return true;
    }
    static constexpr std::pair<std::string_view, Key> kFields[] = {
        {"L", Key::L}, {"R", Key::R}, {"T", Key::T}, {"F", Key::F}, {"N", Key::N}, {"P", Key::P}};
    for (const auto& [name, key] : kFields)
      if (foldEq(k, name)) pending_ = key;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  static constexpr std::int32_t kTop = -1;
  static constexpr std::int32_t kSkip = -2;
  std::vector<std::int32_t> frames_;  // per open object: kTop, kSkip or a node index
  Key pending_ = Key::None;

  DTreeCartC::RawNode* node() {
    if (frames_.empty() || frames_.back() < 0) return nullptr;
    return &nodes[frames_.back()];
  }
  // The child reference the next value goes to, if any.
  std::int32_t* childSlot() {
    if (frames_.empty()) return nullptr;
    if (frames_.back() == kTop) return pending_ == Key::RootNode ? &root : nullptr;
    DTreeCartC::RawNode* n = node();
    if (n == nullptr) return nullptr;
    if (pending_ == Key::L) return &n->left;
    if (pending_ == Key::R) return &n->right;
    return nullptr;
  }
  void setByte(std::uint8_t v) {
    if (pending_ == Key::F) node()->node.F = v;
    else if (pending_ == Key::N) node()->node.N = v;
    else if (pending_ == Key::P) node()->node.P = v;
  }
};

TreeRef finish(const std::vector<DTreeCartC::RawNode>& nodes, std::int32_t root) {
  if (root < 0) return nullptr;  // valid JSON but no root node: nothing to descend
  auto tree = std::make_shared<DTreeCartC>();
  if (!tree->Assign(nodes, root)) return nullptr;
  return tree;
}

// ---- the direct way: exactly the compact form, or nothing ----

class CompactParser {
 public:
  explicit CompactParser(std::string_view s) : s_(s) {}

  // False on anything outside the strict form; the JSON way then decides.
  bool parse(std::vector<DTreeCartC::RawNode>& nodes) {
    nodes.clear();
    nodes.reserve(s_.size() / 24 + 1);
    // Per open node: its index and how far it has got (0: before L, 1: before R,
    // 2: before T).
    struct Open {
      std::int32_t idx;
      int stage;
    };
    std::vector<Open> stack;
    if (!lit("{")) return false;
    stack.push_back({newNode(nodes), 0});
    while (!stack.empty()) {
      Open& top = stack.back();
      if (top.stage < 2) {
        if (!lit(top.stage == 0 ? "L:" : "R:")) return false;
        const int side = top.stage++;
        if (peek() == 'n') {
          ++pos_;
          if (!lit(",")) return false;
          continue;
        }
        if (!lit("{")) return false;
        const std::int32_t child = newNode(nodes);
        (side == 0 ? nodes[top.idx].left : nodes[top.idx].right) = child;
        stack.push_back({child, 0});
        continue;
      }
      classifierNode& n = nodes[top.idx].node;
      if (!lit("T:") || !threshold(n.T) || !lit(",F:") || !byteValue(n.F) || !lit(",l:") ||
          !byteValue(n.N) || !lit(",r:") || !byteValue(n.P) || !lit("}"))
        return false;
      stack.pop_back();
      if (!stack.empty() && !lit(",")) return false;
    }
    return pos_ == s_.size();
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;

  static std::int32_t newNode(std::vector<DTreeCartC::RawNode>& nodes) {
    nodes.emplace_back();
    return static_cast<std::int32_t>(nodes.size() - 1);
  }
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool lit(std::string_view t) {
    if (s_.compare(pos_, t.size(), t) != 0) return false;
    pos_ += t.size();
    return true;
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  // Digits without a leading zero (a lone 0 is fine), as JSON wants them.
  std::size_t digits() {
    const std::size_t start = pos_;
    while (digit(peek())) ++pos_;
    const std::size_t len = pos_ - start;
    if (len > 1 && s_[start] == '0') return 0;
    return len;
  }
  bool byteValue(std::uint8_t& out) {
    const std::size_t start = pos_;
    const std::size_t len = digits();
    if (len == 0 || len > 3 || peek() == '.' || peek() == 'e' || peek() == 'E') return false;
    unsigned v = 0;
    for (std::size_t i = start; i < pos_; ++i) v = v * 10 + unsigned(s_[i] - '0');
    if (v > 255) return false;
    out = static_cast<std::uint8_t>(v);
    return true;
  }
  bool threshold(float& out) {
    const std::size_t start = pos_;
    if (digits() == 0) return false;
    if (peek() == '.') {
      ++pos_;
      const std::size_t f = pos_;
      while (digit(peek())) ++pos_;
      if (pos_ == f) return false;
    }
    if (peek() == 'e' || peek() == 'E') return false;
    const auto r = std::from_chars(s_.data() + start, s_.data() + pos_, out);
    return r.ec == std::errc() && r.ptr == s_.data() + pos_;
  }
};

}  // namespace

std::string restoreModelBytes(std::string_view text) {
  std::string s;
  s.reserve(text.size() + 11);
  s.append("{RootNode:").append(text).append("}");
  zu::ReplaceAll(s, "l", "N");
  zu::ReplaceAll(s, "r", "P");
  zu::ReplaceAll(s, "{", "{\"");
  zu::ReplaceAll(s, ":", "\":");
  zu::ReplaceAll(s, ",", ",\"");
  zu::ReplaceAll(s, ":n", ":null");
  return s;
}

TreeRef ParseCompactTree_JSON(std::string_view text) {
  const std::string js = restoreModelBytes(text);
  TreeSax sax;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(js.begin(), js.end(), &sax);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return nullptr;
  return finish(sax.nodes, sax.root);
}

TreeRef ParseCompactTree(std::string_view text) {
  std::vector<DTreeCartC::RawNode> nodes;
  CompactParser p(text);
  if (p.parse(nodes)) return finish(nodes, 0);
  return ParseCompactTree_JSON(text);
}

std::string StoredTreeText(std::span<const std::uint8_t> stored) {
  std::string gz;
  gz.reserve(sizeof kStoredTreeHeader + stored.size());
  gz.append(reinterpret_cast<const char*>(kStoredTreeHeader), sizeof kStoredTreeHeader);
  gz.append(reinterpret_cast<const char*>(stored.data()), stored.size());
  // Whatever the status: a bad trailer keeps the text decoded before it.
  return zu::Gunzip(gz).data;
}

TreeRef LoadDTreeCartC(std::span<const std::uint8_t> stored) {
  return ParseCompactTree(StoredTreeText(stored));
}

}  // namespace ml
