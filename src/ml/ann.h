#pragma once
// Feature bytes and the small feed-forward networks that read them.
//
// A network is a chain of fully connected layers without biases; every non-input
// layer applies the logistic activation. Evaluation keeps the activations in the
// layers, so one network is never evaluated by two threads at once: each worker
// evaluates its own copy (DupNet). Copies share only the read-only input selection.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ml {

// The feature byte of a value in [0, 1]: 0 at or below 0 (and for NaN), 255 at or
// above 1, else 255·x rounded to nearest with halves up, all in float32.
std::uint8_t FeatValScaler(float x);

// Row-major float32 matrix: Weights(k, j) is the weight from neuron k of this layer
// to neuron j of the next one.
struct WeightMatrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<float> data;  // rows * cols, target index fastest

  WeightMatrix() = default;
  WeightMatrix(std::size_t r, std::size_t c) : rows(r), cols(c), data(r * c, 0.0f) {}
  float& operator()(std::size_t k, std::size_t j) { return data[k * cols + j]; }
  float operator()(std::size_t k, std::size_t j) const { return data[k * cols + j]; }
  std::span<const float> row(std::size_t k) const { return {data.data() + k * cols, cols}; }
};

struct Layer {
  std::vector<float> NronValues;  // activations of the latest evaluation
  WeightMatrix Weights;           // NronValues.size() rows x next layer's size
};

struct Net {
  std::uint8_t numLayers = 0;  // not used
  std::vector<Layer> Layers;   // input layer first, output layer (one neuron) last
  // Feature positions feeding input neurons 0, 1, ...; empty = the whole vector.
  // Shared by copies, never written after construction.
  std::shared_ptr<const std::vector<int>> SelectedInputs;
  std::vector<float> Inputs, Outputs;  // not used

  // Highest feature position the network reads; -1 when it reads the whole vector.
  int maxSelectedInput() const;
};

// One worker's list of the networks of a model set.
using NetList = std::vector<Net>;

// 1 / (1 + e^-x), in float64.
double limiter(double x);

// Forward pass from the input layer's current activations to the output neuron:
// s_j = sum_k v_k * W(k, j) in float32 with k ascending, then limiter(s_j) stored as
// float32. A network whose layers do not chain (sizes) gets no update.
void updateOutput(Net& net);

// The output for one feature vector. Bytes count as byte/255 (float32). Positions
// of SelectedInputs outside the vector, or an input count that differs from the input
// layer's size, give 0 with the network untouched (nothing past the end is read).
float Pred(Net& net, std::span<const std::uint8_t> features);
float Pred(Net& net, std::span<const double> features);
float Pred(Net& net, std::span<const float> features);

// A copy for another thread: new layers with zero activations and copied weights,
// the same (shared, read-only) selection list.
Net DupNet(const Net& net);

// The network vote of one list: how many outputs reach the cut and their mean.
struct PredResult {
  std::uint8_t votes = 0;
  float mean = 0.0f;
};
// Sum and mean in float32, list order; the mean is kept within [1e-15, 1]. An empty
// list gives no votes and the floor 1e-15 as its mean.
PredResult PredVotes(NetList& nets, std::span<const std::uint8_t> features, float cut);

}  // namespace ml
