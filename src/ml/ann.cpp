#include "ml/ann.h"

#include <array>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zu/convert.h"

namespace ml {

std::uint8_t FeatValScaler(float x) {
  if (!(x > 0.0f)) return 0;  // also NaN: no value is no evidence
  if (x >= 1.0f) return 255;
  const float v = 255.0f * x;
  const std::int32_t a = zu::SaturateCast<std::int32_t>(v);
  const std::int32_t b = zu::SaturateCast<std::int32_t>(v + 0.5f);
  // a + 1 when (v + 0.5) reaches the next integer: 255·x rounded, halves up.
  return static_cast<std::uint8_t>((b & 0xFF) > (a & 0xFF) ? a + 1 : a);
}

int Net::maxSelectedInput() const {
  if (!SelectedInputs || SelectedInputs->empty()) return -1;
  int m = 0;
  for (int p : *SelectedInputs) m = p > m ? p : m;
  return m;
}

double limiter(double x) { return 1.0 / (1.0 + std::exp(-x)); }

namespace {

// The layers chain: layer i has as many weight rows as neurons and as many columns as
// layer i+1 has neurons.
bool chained(const Net& net) {
  if (net.Layers.empty()) return false;
  for (std::size_t i = 0; i + 1 < net.Layers.size(); ++i) {
    const Layer& a = net.Layers[i];
    const Layer& b = net.Layers[i + 1];
    if (a.Weights.rows != a.NronValues.size() || a.Weights.cols != b.NronValues.size() ||
        a.Weights.data.size() != a.Weights.rows * a.Weights.cols)
      return false;
  }
  return true;
}

// s_j = sum_k v_k * W(k, j), k ascending, for targets j0 .. j0+L-1 at once (L = 4·V
// lanes): each lane repeats the scalar recurrence s_j += v_k * W(k, j), so the result
// is the plain loop's, bit for bit.
#if defined(__SSE2__)
template <int V>
inline void sumBlock(const float* v, const float* w, std::size_t rows, std::size_t cols, std::size_t j0,
                     float* s) {
  __m128 acc[V];
  for (int b = 0; b < V; ++b) acc[b] = _mm_setzero_ps();
  for (std::size_t k = 0; k < rows; ++k) {
    const __m128 vk = _mm_set1_ps(v[k]);
    const float* wk = w + k * cols + j0;
    for (int b = 0; b < V; ++b) acc[b] = _mm_add_ps(acc[b], _mm_mul_ps(vk, _mm_loadu_ps(wk + 4 * b)));
  }
  for (int b = 0; b < V; ++b) _mm_storeu_ps(s + j0 + 4 * b, acc[b]);
}
#endif

void forwardLayer(const Layer& from, Layer& to) {
  const std::size_t rows = from.Weights.rows, cols = from.Weights.cols;
  float* s = to.NronValues.data();
  const float* w = from.Weights.data.data();
  const float* v = from.NronValues.data();
  std::size_t j = 0;
#if defined(__SSE2__)
  for (; j + 16 <= cols; j += 16) sumBlock<4>(v, w, rows, cols, j, s);
  for (; j + 4 <= cols; j += 4) sumBlock<1>(v, w, rows, cols, j, s);
#endif
  for (; j < cols; ++j) {
    float acc = 0.0f;
    for (std::size_t k = 0; k < rows; ++k) acc += v[k] * w[k * cols + j];
    s[j] = acc;
  }
  for (j = 0; j < cols; ++j) s[j] = static_cast<float>(limiter(static_cast<double>(s[j])));
}

void forward(Net& net) {
  for (std::size_t i = 0; i + 1 < net.Layers.size(); ++i) forwardLayer(net.Layers[i], net.Layers[i + 1]);
}

// byte / 255 in float32, for every byte value.
const std::array<float, 256>& byteScale() {
  static const std::array<float, 256> t = [] {
    std::array<float, 256> a{};
    for (int b = 0; b < 256; ++b) a[b] = static_cast<float>(b) / 255.0f;
    return a;
  }();
  return t;
}

// Fills the input layer from the features (conv gives feature p as float32) and runs
// the forward pass; 0 when the inputs do not fit the network.
template <class Conv>
float predWith(Net& net, std::size_t size, Conv conv) {
  if (!chained(net)) return 0.0f;
  std::vector<float>& in = net.Layers.front().NronValues;
  const std::vector<int>* sel = net.SelectedInputs.get();
  if (sel && !sel->empty()) {
    if (sel->size() != in.size()) return 0.0f;
    for (int p : *sel)
      if (p < 0 || static_cast<std::size_t>(p) >= size) return 0.0f;
    for (std::size_t i = 0; i < sel->size(); ++i) in[i] = conv(static_cast<std::size_t>((*sel)[i]));
  } else {
    if (size != in.size()) return 0.0f;
    for (std::size_t i = 0; i < size; ++i) in[i] = conv(i);
  }
  forward(net);
  const std::vector<float>& out = net.Layers.back().NronValues;
  return out.empty() ? 0.0f : out.front();
}

}  // namespace

void updateOutput(Net& net) {
  if (chained(net)) forward(net);
}

float Pred(Net& net, std::span<const std::uint8_t> features) {
  const auto& t = byteScale();
  return predWith(net, features.size(), [&](std::size_t p) { return t[features[p]]; });
}

float Pred(Net& net, std::span<const double> features) {
  return predWith(net, features.size(), [&](std::size_t p) { return static_cast<float>(features[p]); });
}

float Pred(Net& net, std::span<const float> features) {
  return predWith(net, features.size(), [&](std::size_t p) { return features[p]; });
}

Net DupNet(const Net& net) {
  Net c;
  c.SelectedInputs = net.SelectedInputs;
  c.Layers.reserve(net.Layers.size());
  for (const Layer& l : net.Layers) {
    Layer d;
    d.NronValues.assign(l.NronValues.size(), 0.0f);
    d.Weights = l.Weights;
    c.Layers.push_back(std::move(d));
  }
  return c;
}

PredResult PredVotes(NetList& nets, std::span<const std::uint8_t> features, float cut) {
  PredResult r;
  float sum = 0.0f;
  for (Net& net : nets) {
    const float p = Pred(net, features);
    sum += p;
    if (p >= cut && r.votes < 255) ++r.votes;
  }
  // An empty list has no mean: it counts as the floor, as if no network said yes.
  float mean = nets.empty() ? 0.0f : sum / static_cast<float>(nets.size());
  if (!(mean >= 1e-15f)) mean = 1e-15f;
  if (mean > 1.0f) mean = 1.0f;
  r.mean = mean;
  return r;
}

}  // namespace ml
