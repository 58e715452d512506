// One evaluation of the zero-field ordered-powder model, asym·[2/3·cos(ωt)
// e^{−λ_T t} + e^{−λ_L t}/3], on a 2000-point grid (t = 0.1 µs + 0.005 µs·i),
// three ways in the same run, reported as seconds per point ("per_point"):
//   plugin_*      internal_field_fraction, the toolkit's plug-in (the reference);
//   expression_*  the same function written in the fit file as an
//                 expression of t (muparser, evaluated point by point);
//   compiled_*    the same function as a user's C++ source (userfn.h),
//                 compiled on first use and called over the grid.
// Read expression_* and compiled_* as ratios to plugin_*.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/fit/model.h"
#include "analysis/userfn/userfn.h"

namespace {

std::vector<double> grid() {
  std::vector<double> t(2000);
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = 0.1 + 0.005 * double(i);
  return t;
}

void run(benchmark::State& state, const analysis::fit::Model& m) {
  const std::vector<double> t = grid();
  std::vector<double> out(t.size());
  const double v[] = {0.21, 8.5, 1.3, 0.05};
  for (auto _ : state) {
    m.evaluate(v, t.data(), t.size(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["per_point"] =
      benchmark::Counter(double(t.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void plugin_zf(benchmark::State& state) {
  run(state, analysis::fit::Model("internal_field_fraction(asym, 2/3, w, 0, lT, lL, 0)"));
}

void expression_zf(benchmark::State& state) {
  run(state, analysis::fit::Model("asym*(2/3*cos(w*t)*exp(-lT*t) + exp(-lL*t)/3)"));
}

void compiled_zf(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "kelvra-userfn-bench";
  fs::create_directories(dir);
  const fs::path source = dir / "bench_zf.cpp";
  std::ofstream(source) << "#include <cmath>\n"
                           "extern \"C\" const int kelvra_parameters = 4;\n"
                           "extern \"C\" void kelvra_function(const double* p, const double* t, double* o, long n) {\n"
                           "  for (long i = 0; i < n; ++i)\n"
                           "    o[i] = p[0] * (2.0 / 3 * std::cos(p[1] * t[i]) * std::exp(-p[2] * t[i]) +\n"
                           "                   std::exp(-p[3] * t[i]) / 3);\n"
                           "}\n";
  ::setenv("KELVRA_CACHE_DIR", (dir / "cache").c_str(), 1);
  analysis::userfn::load(source.string());
  run(state, analysis::fit::Model("bench_zf(asym, w, lT, lL)"));
}

}  // namespace

BENCHMARK(plugin_zf);
BENCHMARK(expression_zf);
BENCHMARK(compiled_zf);
