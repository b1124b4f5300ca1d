/*
 * Tests the network code in ml/ann.h against expectations computed here. FeatValScaler is checked
 * as a byte scaler. Pred is compared bit for bit with plainOutput and within a tolerance with
 * referenceOutput, on nets built by randomNet. DupNet's copies, PredVotes' count and mean, and the
 * built-in sets from load_ANN_Models are checked too. Several tests read a net's NronValues after
 * Pred, to see what the evaluator stored in layer 0 or in a hidden layer.
 */
#include "ml/ann.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "ml/models.h"

namespace ml {
namespace {

// Negatives, minus infinity and NaN give 0, and anything at or above 1 gives 255. In between, 255x
// is rounded: 0.5 gives 127.5, which becomes 128; 0.002 gives 0.51, which becomes 1; 0.001 gives
// 0.255, which becomes 0.
TEST(FeatValScaler, TableOfValues) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  const struct {
    float x;
    int want;
  } cases[] = {
      {-0.3f, 0},   {0.0f, 0},     {-0.0f, 0},         {1.0f, 255},
      {1.7f, 255},  {0.5f, 128},   {0.001f, 0},        {0.002f, 1},
      {0.999f, 255}, {inf, 255},   {-inf, 0},          {std::nanf(""), 0},
      {1e-45f, 0},  {0.99999994f, 255}, {1.0f / 255.0f, 1}, {3e38f, 255},
      {-3e38f, 0},  {254.0f / 255.0f, 254},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(FeatValScaler(c.x), c.want);
  }
}

TEST(FeatValScaler, IsNearestByteAcrossTheRange) {
  // 255·x rounded: never off by more than half a step, and monotone in x.
  int last = 0;
  // 100001 evenly spaced inputs from 0 to 1; the 1e-4 slack allows for float rounding of x itself.
  for (int i = 0; i <= 100000; ++i) {
    const float x = static_cast<float>(i) / 100000.0f;
    const int b = FeatValScaler(x);
    ASSERT_LE(std::fabs(double(b) - 255.0 * double(x)), 0.5 + 1e-4) << x;
    ASSERT_GE(b, last) << x;
    last = b;
  }
}

// A network with the given layer sizes and random weights in [-1, 1].
Net randomNet(std::vector<std::size_t> sizes, std::vector<int> selected, std::uint32_t seed) {
  // The same seed and sizes give the same weights, which later tests rely on when they compare two
  // nets built from one seed.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  Net net;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    Layer l;
    l.NronValues.assign(sizes[i], 0.0f);
    // Layer i's matrix is sizes[i] by sizes[i+1]; the last layer gets a sizes.back() by 1 matrix
    // that the forward passes here never apply.
    l.Weights = WeightMatrix(sizes[i], i + 1 < sizes.size() ? sizes[i + 1] : 1);
    for (float& w : l.Weights.data) w = u(rng);
    net.Layers.push_back(std::move(l));
  }
  // An empty selection is how tests ask for whole-vector input.
  net.SelectedInputs = std::make_shared<const std::vector<int>>(std::move(selected));
  return net;
}

// Plain double-precision forward pass over the selected bytes.
double referenceOutput(const Net& net, const std::vector<std::uint8_t>& f) {
  std::vector<double> v;
  // Inputs are the selected bytes over 255, in selection order. The loop stops before the last
  // layer, so v[0] is the last layer's single neuron.
  for (int p : *net.SelectedInputs) v.push_back(f[p] / 255.0);
  for (std::size_t i = 0; i + 1 < net.Layers.size(); ++i) {
    const WeightMatrix& w = net.Layers[i].Weights;
    std::vector<double> next(w.cols);
    for (std::size_t j = 0; j < w.cols; ++j) {
      double s = 0.0;
      for (std::size_t k = 0; k < w.rows; ++k) s += v[k] * double(w(k, j));
      next[j] = 1.0 / (1.0 + std::exp(-s));
    }
    v = next;
  }
  return v[0];
}

// The forward pass exactly as specified, in plain float32 loops: the evaluator must
// give these bits.
float plainOutput(const Net& net, const std::vector<std::uint8_t>& f) {
  std::vector<float> v;
  // Products are summed in float in row order 0..rows-1, and only the sigmoid is done in double
  // and then rounded. Bit-identical comparison depends on keeping this order.
  for (int p : *net.SelectedInputs) v.push_back(static_cast<float>(f[p]) / 255.0f);
  for (std::size_t i = 0; i + 1 < net.Layers.size(); ++i) {
    const WeightMatrix& w = net.Layers[i].Weights;
    std::vector<float> next(w.cols);
    for (std::size_t j = 0; j < w.cols; ++j) {
      float s = 0.0f;
      for (std::size_t k = 0; k < w.rows; ++k) s += v[k] * w(k, j);
      next[j] = static_cast<float>(1.0 / (1.0 + std::exp(-static_cast<double>(s))));
    }
    v = next;
  }
  return v[0];
}

TEST(Pred, BitIdenticalToThePlainFloatLoops) {
  std::mt19937 rng(17);
  // Target counts around the evaluator's lane blocks (4 and 16 wide).
  for (std::size_t cols : {1u, 3u, 4u, 5u, 7u, 15u, 16u, 17u, 25u, 31u, 36u, 58u, 59u}) {
    SCOPED_TRACE(cols);
    // Positions 1..39 of a 55-byte vector, so byte 0 and bytes 40..54 never reach the net.
    std::vector<int> sel(39);
    for (int i = 0; i < 39; ++i) sel[i] = i + 1;
    Net net = randomNet({39, cols, 6, 1}, sel, static_cast<std::uint32_t>(cols));
    // Scaling the second matrix gives the third layer larger sums to push through the sigmoid.
    for (float& w : net.Layers[1].Weights.data) w *= 3.5f;
    for (int t = 0; t < 30; ++t) {
      std::vector<std::uint8_t> f(55);
      for (auto& b : f) b = static_cast<std::uint8_t>(rng());
      ASSERT_EQ(Pred(net, f), plainOutput(net, f));
    }
  }
}

// Checks against the double pass to within 2e-6, and that evaluating twice leaves nothing behind
// that changes the next result.
TEST(Pred, MatchesDoublePrecisionReference) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  const struct {
    std::vector<std::size_t> sizes;
    std::vector<int> selected;
  } shapes[] = {
      {{3, 5, 2, 1}, {0, 4, 9}},
      {{16, 25, 5, 1}, {0, 1, 2, 4, 5, 6, 7, 8, 10, 11, 12, 13, 19, 21, 23, 27}},
      {{2, 1}, {1, 0}},  // no hidden layer; selection out of order
  };
  for (std::size_t s = 0; s < std::size(shapes); ++s) {
    SCOPED_TRACE(s);
    Net net = randomNet(shapes[s].sizes, shapes[s].selected, 100 + s);
    for (int trial = 0; trial < 50; ++trial) {
      std::vector<std::uint8_t> f(28);
      for (auto& b : f) b = static_cast<std::uint8_t>(byte(rng));
      const float got = Pred(net, f);
      EXPECT_NEAR(got, referenceOutput(net, f), 2e-6);
      EXPECT_EQ(Pred(net, f), got);  // a second evaluation gives the same output
    }
  }
}

// After Pred, layer 0 holds the scaled inputs: 255 becomes 1, 0 becomes 0 and 51 becomes 51/255.
// Float and double vectors are taken as already scaled, so only byte input is divided by 255.
TEST(Pred, InputKindsFeedTheSameValues) {
  Net net = randomNet({3, 4, 2, 1}, {0, 1, 2}, 3);
  const std::vector<std::uint8_t> bytes = {255, 0, 51};
  const float fromBytes = Pred(net, bytes);
  const std::vector<float>& in = net.Layers[0].NronValues;
  EXPECT_EQ(in[0], 1.0f);
  EXPECT_EQ(in[1], 0.0f);
  EXPECT_EQ(in[2], 51.0f / 255.0f);
  const std::vector<float> floats = {1.0f, 0.0f, 51.0f / 255.0f};
  const std::vector<double> doubles = {1.0, 0.0, double(51.0f / 255.0f)};
  EXPECT_EQ(Pred(net, floats), fromBytes);
  EXPECT_EQ(Pred(net, doubles), fromBytes);
  // No selection: the whole vector in order.
  Net whole = randomNet({3, 4, 2, 1}, {}, 3);
  // Same seed and sizes, and the selection {0,1,2} is the identity, so whole-vector input must
  // give the same output.
  EXPECT_EQ(Pred(whole, bytes), fromBytes);
}

// The selection reaches position 9, so a vector needs at least 10 bytes. Shorter input returns 0
// before layer 1's activations are overwritten.
TEST(Pred, InputsThatDoNotFitGiveZeroAndLeaveTheNetwork) {
  Net net = randomNet({3, 4, 2, 1}, {0, 4, 9}, 5);
  const std::vector<std::uint8_t> ok(10, 100);
  const float before = Pred(net, ok);
  const std::vector<float> acts = net.Layers[1].NronValues;
  const struct {
    const char* name;
    std::vector<std::uint8_t> f;
  } cases[] = {{"empty", {}}, {"one short of the highest position", std::vector<std::uint8_t>(9, 100)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Pred(net, c.f), 0.0f);
    EXPECT_EQ(net.Layers[1].NronValues, acts);
  }
  // Whole-vector networks need exactly as many features as inputs.
  Net whole = randomNet({3, 4, 2, 1}, {}, 5);
  EXPECT_EQ(Pred(whole, std::vector<std::uint8_t>(4, 1)), 0.0f);
  EXPECT_EQ(Pred(whole, std::vector<std::uint8_t>(2, 1)), 0.0f);
  // A good call after the refusals still gives the first result.
  EXPECT_EQ(Pred(net, ok), before);
}

// The copy points at the same const selection but owns its own weights and neuron values, so the
// two can be evaluated or changed independently.
TEST(DupNet, SameOutputsAndNothingMutableShared) {
  Net src = randomNet({5, 8, 2, 1}, {0, 1, 2, 3, 4}, 11);
  Net copy = DupNet(src);
  EXPECT_EQ(copy.SelectedInputs.get(), src.SelectedInputs.get());
  for (std::size_t i = 0; i < src.Layers.size(); ++i) {
    EXPECT_NE(copy.Layers[i].Weights.data.data(), src.Layers[i].Weights.data.data());
    EXPECT_NE(copy.Layers[i].NronValues.data(), src.Layers[i].NronValues.data());
  }
  std::mt19937 rng(1);
  for (int t = 0; t < 20; ++t) {
    std::vector<std::uint8_t> f(5);
    for (auto& b : f) b = static_cast<std::uint8_t>(rng());
    EXPECT_EQ(Pred(copy, f), Pred(src, f));
  }
  // Changing the copy's weights leaves the source alone.
  const std::vector<std::uint8_t> f(5, 200);
  const float s = Pred(src, f);
  for (float& w : copy.Layers[0].Weights.data) w = -w;
  EXPECT_NE(Pred(copy, f), s);
  EXPECT_EQ(Pred(src, f), s);
}

// A one-weight network (input -> output) whose output for the input 1.0 is the
// smallest float32 at or above p.
Net netWithOutput(float p) {
  Net net;
  net.Layers.resize(2);
  net.Layers[0].NronValues.assign(1, 0.0f);
  net.Layers[0].Weights = WeightMatrix(1, 1);
  net.Layers[1].NronValues.assign(1, 0.0f);
  net.Layers[1].Weights = WeightMatrix(1, 1);
  // Starts from the logit of p. Float rounding can leave the output just under p, so the weight is
  // stepped up one float at a time until Pred reaches p.
  float w = static_cast<float>(std::log(double(p) / (1.0 - double(p))));
  net.Layers[0].Weights(0, 0) = w;
  const std::vector<float> one = {1.0f};
  while (Pred(net, one) < p) net.Layers[0].Weights(0, 0) = w = std::nextafter(w, 100.0f);
  return net;
}

// The outputs sit at or just above 0.95, 0.9, 0.89, 0.5 and 0.2. At cut 0.9 the first two vote,
// and the mean is (0.95+0.9+0.89+0.5+0.2)/5 = 0.688.
TEST(PredVotes, CountsCutAndMean) {
  NetList nets;
  for (float p : {0.95f, 0.9f, 0.89f, 0.5f, 0.2f}) nets.push_back(netWithOutput(p));
  const std::vector<std::uint8_t> f = {255};
  const PredResult r = PredVotes(nets, f, 0.9f);
  EXPECT_EQ(r.votes, 2);
  EXPECT_NEAR(r.mean, 0.688f, 1e-6f);

  NetList low;
  // Outputs near 1e-30 still report a mean of 1e-15, as does an empty list. The mean never drops
  // below that floor here.
  for (int i = 0; i < 5; ++i) low.push_back(netWithOutput(1e-30f));
  EXPECT_EQ(PredVotes(low, f, 0.5f).mean, 1e-15f);

  NetList none;  // guarded: no division by zero
  const PredResult e = PredVotes(none, f, 0.9f);
  EXPECT_EQ(e.votes, 0);
  EXPECT_EQ(e.mean, 1e-15f);
}

// Each set has kNetsPerSet four-layer nets sized from kNetShapes, using the first n positions of
// the shape's list, all below the set's vector length. Layer 2's weights are all 1 and layer 3's
// single weight is 0.
TEST(BuiltinNetworks, ShapesSelectionsAndRange) {
  std::vector<NetList> sets = load_ANN_Models();
  ASSERT_EQ(sets.size(), kNumAnnSets);
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (std::size_t s = 0; s < kNumAnnSets; ++s) {
    ASSERT_EQ(sets[s].size(), kNetsPerSet);
    for (std::size_t k = 0; k < kNetsPerSet; ++k) {
      SCOPED_TRACE(testing::Message() << "set " << s << " net " << k);
      Net& net = sets[s][k];
      const NetShape& sh = kNetShapes[s][k];
      ASSERT_EQ(net.Layers.size(), 4u);
      EXPECT_EQ(net.Layers[0].NronValues.size(), std::size_t(sh.n));
      EXPECT_EQ(net.Layers[1].NronValues.size(), std::size_t(sh.h1));
      EXPECT_EQ(net.Layers[2].NronValues.size(), std::size_t(sh.h2));
      EXPECT_EQ(net.Layers[3].NronValues.size(), 1u);
      for (float w : net.Layers[2].Weights.data) EXPECT_EQ(w, 1.0f);
      EXPECT_EQ(net.Layers[3].Weights.data, std::vector<float>{0.0f});
      EXPECT_EQ(*net.SelectedInputs, std::vector<int>(sh.selected.begin(), sh.selected.begin() + sh.n));
      EXPECT_LT(net.maxSelectedInput(), int(kSetVectorLength[s]));
      // Whatever the trained values, the output stays in [0.5, 1).
      for (float& w : net.Layers[0].Weights.data) w = u(rng);
      for (float& w : net.Layers[1].Weights.data) w = 3.5f * u(rng);
      for (int t = 0; t < 20; ++t) {
        std::vector<std::uint8_t> f(kSetVectorLength[s]);
        for (auto& b : f) b = static_cast<std::uint8_t>(rng());
        const float p = Pred(net, f);
        EXPECT_GE(p, 0.5f);
        EXPECT_LT(p, 1.0f);
      }
    }
  }
}

// Changing a byte at the first list's positions leaves the first net's output unchanged; changing
// one at the second list's positions changes it. This shows which bytes the net reads.
TEST(BuiltinNetworks, FirstNetReadsOnlyItsPositions) {
  std::vector<NetList> sets = load_ANN_Models();
  Net& net = sets[0][0];
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (float& w : net.Layers[0].Weights.data) w = u(rng);
  for (float& w : net.Layers[1].Weights.data) w = u(rng);
  std::vector<std::uint8_t> f(28);
  for (auto& b : f) b = static_cast<std::uint8_t>(rng());
  const float base = Pred(net, f);
  for (int p : {3, 9, 14, 15, 16, 17, 18, 20, 22, 24, 25, 26}) {
    std::vector<std::uint8_t> g = f;
    g[p] ^= 0xA5;
    EXPECT_EQ(Pred(net, g), base) << p;
  }
  for (int p : {0, 1, 2, 4, 27}) {
    std::vector<std::uint8_t> g = f;
    g[p] ^= 0xA5;
    EXPECT_NE(Pred(net, g), base) << p;
  }
}

// Two loads give equal weights in separate storage, and separate selection objects.
TEST(BuiltinNetworks, EachLoadSharesNothing) {
  std::vector<NetList> a = load_ANN_Models();
  std::vector<NetList> b = load_ANN_Models();
  for (std::size_t s = 0; s < kNumAnnSets; ++s)
    for (std::size_t k = 0; k < kNetsPerSet; ++k) {
      EXPECT_NE(a[s][k].SelectedInputs.get(), b[s][k].SelectedInputs.get());
      EXPECT_NE(a[s][k].Layers[0].Weights.data.data(), b[s][k].Layers[0].Weights.data.data());
      EXPECT_EQ(a[s][k].Layers[0].Weights.data, b[s][k].Layers[0].Weights.data);
    }
}

TEST(BuiltinNetworks, PlaceholdersVoteYesAtEveryCut) {
  std::vector<NetList> sets = load_ANN_Models();
  // The highest cut any stage uses is 0.9 (fEvalCut 0).
  for (std::size_t s = 0; s < kNumAnnSets; ++s) {
    // Sets holding trained values are skipped; placeholder sets must have every net vote on a
    // constant vector.
    if (!builtin::kAnnPlaceholder[s]) continue;  // trained values
    const std::vector<std::uint8_t> f(kSetVectorLength[s], 17);
    EXPECT_EQ(PredVotes(sets[s], f, 0.9f).votes, kNetsPerSet) << s;
  }
}

}  // namespace
}  // namespace ml
