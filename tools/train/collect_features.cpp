// Collects what the model trainers learn from, by running the engine itself:
//
//   collect_features open  --queries Q --db DB | --files F  [--mode M] [--word W]
//                          [--last-set S] [--models JSON] [--threads T] --out PREFIX
//       Open searches (no minor filters, sorts or cuts): for every query and every
//       subject that reaches vote point s (0..last set), one line
//       "query<TAB>subject<TAB>hex feature bytes" in PREFIX.set<s>.tsv.
//   collect_features real  --queries Q --db DB | --files F  [--mode M] [--word W]
//                          [--evalcut E] [--ml T|F] [--models JSON] [--threads T]
//                          [--only-set S] --out FILE
//       Searches as users run them: "set<TAB>query<TAB>subject" for every subject that
//       survives each stage; set 3 lines are the final hits, with their TM-score.
//   collect_features pairs --pairs P [--threads T] --out FILE
//       The accurate pairwise alignment of every "query<TAB>subject" path pair of P:
//       "query<TAB>subject<TAB>TM-score by query length<TAB>by subject length".
//
// Q and F list one structure path a line. JSON is the trainer's model file:
// {"networks": [set 0..3: null or 5 x {"layer0": [...], "layer1": [...]}],
//  "trees": [set 0..2: null or a list of compact tree texts]}.
// Each query runs on one thread (numThreads 1), T queries at a time; the output is
// written in query order, so it does not depend on T.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/records.h"
#include "engine/settings.h"
#include "engine/training_seam.h"
#include "ml/dtree.h"

namespace {

using algos::training::Models;
using algos::training::RunOptions;
using algos::training::VotePoint;

[[noreturn]] void die(const std::string& msg) {
  std::cerr << "collect_features: " << msg << "\n";
  std::exit(1);
}

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  if (!in) die("cannot read " + path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

Models readModels(const std::string& path) {
  Models m;
  if (path.empty()) return m;
  std::ifstream in(path);
  if (!in) die("cannot read " + path);
  const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object()) die(path + ": not a JSON object");
  if (j.contains("networks") && j["networks"].is_array()) {
    const auto& sets = j["networks"];
    for (std::size_t s = 0; s < sets.size() && s < ml::kNumAnnSets; ++s) {
      if (sets[s].is_null()) continue;
      std::vector<float> values;
      for (const auto& net : sets[s])
        for (const char* layer : {"layer0", "layer1"})
          for (const auto& v : net.at(layer)) values.push_back(static_cast<float>(v.get<double>()));
      m.nets[s] = algos::training::NetsFromValues(s, values);
      if (!m.nets[s]) die(path + ": wrong number of values for network set " + std::to_string(s));
    }
  }
  if (j.contains("trees") && j["trees"].is_array()) {
    auto sets = std::make_shared<ml::ModelSetsDT>();
    bool any = false;
    const auto& ts = j["trees"];
    for (std::size_t s = 0; s < ts.size() && s < ml::kNumDtSets; ++s) {
      if (ts[s].is_null()) continue;
      any = true;
      for (const auto& text : ts[s]) {
        ml::TreeRef t = ml::ParseCompactTree(text.get<std::string>());
        if (!t) die(path + ": a tree of set " + std::to_string(s) + " does not parse");
        sets->sets[s].push_back(std::move(t));
      }
    }
    if (any) m.trees = std::move(sets);
  }
  return m;
}

std::string hex(std::span<const std::uint8_t> b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  s.reserve(b.size() * 2);
  for (std::uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

std::string baseName(std::string_view p) {
  const std::size_t slash = p.rfind('/');
  if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
  for (std::string_view ext : {".gz", ".pdb", ".cif"})
    if (p.size() > ext.size() && p.substr(p.size() - ext.size()) == ext) p.remove_suffix(ext.size());
  return std::string(p);
}

// Runs job(i) for i in [0, n) on T threads; out[i] is collected and written in order.
template <typename Job>
void runOrdered(std::size_t n, int threads, Job job, const std::function<void(std::size_t, const std::string&)>& write) {
  std::vector<std::string> out(n);
  std::vector<std::atomic<bool>> done(n);
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < n;) {
        out[i] = job(i);
        done[i].store(true, std::memory_order_release);
        done[i].notify_all();
      }
    });
  for (std::size_t i = 0; i < n; ++i) {
    done[i].wait(false, std::memory_order_acquire);
    write(i, out[i]);
    std::string().swap(out[i]);
  }
}

struct Args {
  std::string cmd, queries, db, files, models, out, pairs;
  int mode = 1, word = 6, lastSet = 3, threads = 3, onlySet = -1;
  double evalCut = 10.0;
  bool ml = true;
};

Args parse(int argc, char** argv) {
  if (argc < 2) die("usage: collect_features open|real|pairs [options] (see the source)");
  Args a;
  a.cmd = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string k = argv[i];
    if (i + 1 >= argc) die("missing value of " + k);
    const std::string v = argv[++i];
    if (k == "--queries") a.queries = v;
    else if (k == "--db") a.db = v;
    else if (k == "--files") a.files = v;
    else if (k == "--models") a.models = v;
    else if (k == "--out") a.out = v;
    else if (k == "--pairs") a.pairs = v;
    else if (k == "--mode") a.mode = std::stoi(v);
    else if (k == "--word") a.word = std::stoi(v);
    else if (k == "--last-set") a.lastSet = std::stoi(v);
    else if (k == "--only-set") a.onlySet = std::stoi(v);
    else if (k == "--threads") a.threads = std::max(1, std::stoi(v));
    else if (k == "--evalcut") a.evalCut = std::stod(v);
    else if (k == "--ml") a.ml = v == "T";
    else die("unknown option " + k);
  }
  if (a.out.empty()) die("--out is required");
  return a;
}

zu::SettingsMap baseSettings(const Args& a) {
  return zu::SettingsMap{{"runningMode", std::uint8_t(a.mode)},
                         {"wordSize", std::int16_t(a.word)},
                         {"numThreads", std::int64_t{1}},
                         {"evalCut", a.evalCut},
                         {"using_ML", a.ml}};
}

void searches(const Args& a, bool open) {
  if (a.queries.empty() || (a.db.empty() == a.files.empty())) die("--queries and one of --db, --files");
  const std::vector<std::string> queries = readLines(a.queries);
  const std::vector<std::string> files = a.files.empty() ? std::vector<std::string>{} : readLines(a.files);
  const Models models = readModels(a.models);
  std::vector<std::ofstream> outs;
  if (open) {
    for (int s = 0; s <= a.lastSet; ++s) outs.emplace_back(a.out + ".set" + std::to_string(s) + ".tsv");
  } else {
    outs.emplace_back(a.out);
  }
  for (auto& o : outs)
    if (!o) die("cannot write " + a.out);
  std::atomic<int> failures{0};
  runOrdered(
      queries.size(), a.threads,
      [&](std::size_t i) {
        RunOptions opt;
        opt.query = queries[i];
        opt.targetDb = a.db;
        opt.sbjPaths = files;
        opt.settings = baseSettings(a);
        opt.open = open;
        opt.lastSet = static_cast<std::uint8_t>(a.lastSet);
        opt.models = models;
        const std::string q = baseName(queries[i]);
        std::string text;
        const std::string err = algos::training::Run(opt, [&](const VotePoint& v) {
          if (!open && a.onlySet >= 0 && v.set != a.onlySet) return;
          std::string line = std::to_string(v.set) + "\t" + q + "\t" + baseName(v.subject);
          if (open) {
            line += "\t" + hex(v.features);
          } else if (v.set == 3) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\t%.4f", double(v.sbj->tmQry));
            line += buf;
          }
          text += line + "\n";
        });
        if (!err.empty()) {
          std::cerr << "collect_features: " << queries[i] << ": " << err << "\n";
          failures.fetch_add(1);
        }
        return text;
      },
      [&](std::size_t, const std::string& text) {
        if (!open) {
          outs[0] << text;
          return;
        }
        // Lines start with the set number: route them to their file.
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
          const std::size_t tab = line.find('\t');
          const int s = std::stoi(line.substr(0, tab));
          outs[std::size_t(s)] << line.substr(tab + 1) << "\n";
        }
      });
  if (failures.load() > 0) std::cerr << "collect_features: " << failures.load() << " queries failed\n";
}

void pairs(const Args& a) {
  const std::vector<std::string> lines = readLines(a.pairs);
  std::ofstream out(a.out);
  if (!out) die("cannot write " + a.out);
  const zu::SettingsMap settings{{"runningMode", std::uint8_t{1}},
                                 {"numThreads", std::int64_t{1}},
                                 {"normBySbj", true}};
  runOrdered(
      lines.size(), a.threads,
      [&](std::size_t i) {
        const std::size_t tab = lines[i].find('\t');
        if (tab == std::string::npos) return std::string();
        const std::string q = lines[i].substr(0, tab), s = lines[i].substr(tab + 1);
        auto kd = algos::Korvu(q, {s}, "", settings, nullptr);
        float tq = -1.0f, ts = -1.0f;
        if (kd && kd->errMsg.empty() && !kd->Hits.empty() && kd->Hits[0]) {
          tq = kd->Hits[0]->tmQry;
          if (kd->Hits[0]->detail) ts = kd->Hits[0]->detail->tmSbj;
        }
        char buf[64];
        std::snprintf(buf, sizeof buf, "\t%.4f\t%.4f\n", double(tq), double(ts));
        return baseName(q) + "\t" + baseName(s) + buf;
      },
      [&](std::size_t, const std::string& text) { out << text; });
}

}  // namespace

int main(int argc, char** argv) {
  const Args a = parse(argc, argv);
  if (a.cmd == "open") searches(a, true);
  else if (a.cmd == "real") searches(a, false);
  else if (a.cmd == "pairs") pairs(a);
  else die("unknown command " + a.cmd);
  return 0;
}
