// Many fits of one problem: the thread pool they share, a global search's
// start points, and the toys of a simulated p-value with their seeds.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <random>
#include <thread>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/fit/fit_internal.h"

namespace analysis::fit {

// Lets a callback that must stay on one thread stop work on many. Only the thread that made the
// wrapper runs ask; the others read the flag it sets, which copies of the wrapper share. Once
// true, the answer stays true. An empty ask gives an empty function, so callers can still test for
// one.
std::function<bool()> cancellation_for_threads(std::function<bool()> ask) {
  if (!ask) return {};
  auto stop = std::make_shared<std::atomic<bool>>(false);
  return [stop, ask = std::move(ask), owner = std::this_thread::get_id()] {
    if (stop->load()) return true;
    if (std::this_thread::get_id() == owner && ask()) stop->store(true);
    return stop->load();
  };
}

// Calls work once on each thread, the caller included, so work must itself share out the items. It
// must not throw: an exception leaving a pool thread, or passing the unjoined pool here, ends the
// program.
void run_on_threads(int threads, const std::function<void()>& work, const std::function<bool()>& cancelled) {
  std::mutex m;
  std::condition_variable done;
  int running = threads - 1;
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t)
    pool.emplace_back([&] {
      work();
      const std::lock_guard<std::mutex> lock(m);
      --running;
      done.notify_all();
    });
  work();
  {
    std::unique_lock<std::mutex> lock(m);
    while (running > 0) {
      // The caller has no items left but may be the one thread allowed to run the user's callback,
      // so it wakes every 20 ms to ask. The answer is dropped: asking sets the flag the workers
      // read.
      if (done.wait_for(lock, std::chrono::milliseconds(20), [&] { return running == 0; })) break;
      if (cancelled) {
        // Asked without the lock: the callback may wait for a lock of its own.
        lock.unlock();
        cancelled();
        lock.lock();
      }
    }
  }
  for (auto& t : pool) t.join();
}

namespace detail {

// Runs work for k from first to n - 1. On several threads a failed item does not stop the others,
// and the failure of the lowest k is rethrown at the end; on one thread the first failure leaves
// at once. A cancelled run simply returns, so callers must ask again to tell it from a finished
// one.
void for_each_on_threads(int n, int threads, const Model& model, const std::function<bool()>& cancelled,
                         const std::function<void(int, const Model&)>& work, int first) {
  if (n <= first) return;
  // No more threads than items: n = 5, first = 1 and threads = 8 give 4. hardware_concurrency()
  // may return 0, which the lower bound turns into 1.
  const int count = std::max(1, std::min(n - first, threads > 0 ? threads : int(std::thread::hardware_concurrency())));
  if (count == 1) {
    for (int k = first; k < n; ++k) {
      if (cancelled && cancelled()) return;
      work(k, model);
    }
    return;
  }
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(n));
  std::atomic<int> next{first};
  const auto calling = std::this_thread::get_id();
  auto each = [&] {
    std::unique_ptr<Model> mine;
    const bool caller = std::this_thread::get_id() == calling;
    for (int k = next++; k < n; k = next++) {
      if (cancelled && cancelled()) return;
      try {
        // Built at a thread's first item and inside the try, so a model that cannot be built is
        // recorded as that item's failure instead of ending the program.
        if (!caller && !mine) mine = std::make_unique<Model>(model.text(), Model::Instances::private_);
        work(k, caller ? model : *mine);
      } catch (...) {
        errors[std::size_t(k)] = std::current_exception();
      }
    }
  };
  run_on_threads(count, each, cancelled);
  for (const auto& e : errors)
    if (e) std::rethrow_exception(e);
}

// The radical inverse of k in base b: the Halton sequence of that base.
double halton(unsigned k, unsigned base) {
  // Mirrors the digits of k about the point: k = 6 in base 2 is 110, giving binary 0.011, or 0.25
  // + 0.125 = 0.375. The result lies in [0, 1), and k = 0 gives 0.
  double f = 1, r = 0;
  while (k > 0) {
    f /= base;
    r += f * double(k % base);
    k /= base;
  }
  return r;
}

// Counts from 0: n = 0 gives 2, n = 2 gives 5. The list is kept between calls and has no gaps, so
// dividing by the primes in it is enough to test the next candidate. The lock guards it against
// searches running at the same time.
unsigned nth_prime(std::size_t n) {
  static std::vector<unsigned> primes = {2};
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  for (unsigned c = primes.back() + 1; primes.size() <= n; ++c)
    if (std::none_of(primes.begin(), primes.end(), [c](unsigned p) { return c % p == 0; })) primes.push_back(c);
  return primes[n];
}

}  // namespace detail

using namespace detail;

// Hashes the blocks byte by byte, so fitting the same data again repeats its toys. Each array's
// length goes in first: without it {1, 2}, {3} and {1}, {2, 3} would hash alike.
std::uint64_t data_seed(const std::vector<Block>& blocks) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  auto add = [&h](const void* p, std::size_t n) {
    const auto* c = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ c[i]) * 0x100000001b3ULL;
  };
  for (const auto& b : blocks) {
    const int kind = int(b.kind);
    add(&kind, sizeof kind);
    for (const auto* v : {&b.time_us, &b.value, &b.error}) {
      const std::uint64_t size = v->size();
      add(&size, sizeof size);
      add(v->data(), v->size() * sizeof(double));
    }
  }
  return h;
}

// The k-th start of a search; k = 0 is the given point. Each free parameter takes the next prime
// as its Halton base, and fixed ones use none up. With value 2, no step and no limits the span is
// -8 to 12: in base 2, k = 1 gives 2 and k = 2 gives -3.
std::vector<Parameter> start_point(const std::vector<Parameter>& parameters, int k) {
  std::vector<Parameter> s = parameters;
  if (k <= 0) return s;
  std::size_t dim = 0;
  for (auto& p : s) {
    if (p.fixed) continue;
    const double u = halton(unsigned(k), nth_prime(dim++));
    const double scale = p.step ? std::abs(*p.step) : p.value != 0 ? std::abs(p.value) : 1.0;
    const double lo = p.min ? *p.min : p.value - 5 * scale;
    const double hi = p.max ? *p.max : p.value + 5 * scale;
    p.value = lo + u * (hi - lo);
    if (p.min) p.value = std::max(p.value, *p.min);
    if (p.max) p.value = std::min(p.value, *p.max);
  }
  return s;
}

namespace detail {

// Parametric bootstrap of a finished fit (see Options::toys).
void simulate_p_value(const Model& model, const std::vector<Block>& blocks, const std::vector<Parameter>& parameters,
                      const Options& options, Result& res) {
  const int n = options.toys;
  std::vector<Parameter> from = parameters;
  // The fitted values are both where the toys' fits start and the truth their pulls are measured
  // from.
  for (std::size_t i = 0; i < from.size(); ++i) from[i].value = res.parameters[i].value;
  Options one = options;
  one.toys = 0;
  one.starts = 1;
  one.profile_errors = false;
  one.threads = 1;
  struct Toy {
    bool ok = false;
    double chi2 = 0;
    std::vector<double> pull;
  };
  std::vector<Toy> toys(n);
  // Toy k draws from the stream seed + k, so seed 7 with offset 200 gives toy 3 the stream 210.
  // The offset also applies to a seed taken from the data.
  const std::uint64_t seed = options.seed.value_or(data_seed(blocks)) + options.seed_offset;
  res.toy_seed = seed;
  res.seed_from_data = !options.seed;
  // Each block's fitted model at its times: the mean the toys are drawn around.
  std::vector<double> fitted;
  for (const auto& p : res.parameters) fitted.push_back(p.value);
  std::vector<std::vector<double>> means(blocks.size());
  for (std::size_t b = 0; b < blocks.size(); ++b) block_model(model, blocks[b], fitted, blocks[b].time_us, means[b]);
  // A private model for each thread but this one: an instance costs a copy
  // and a load of each plug-in, more than a toy's fit.
  for_each_on_threads(n, options.threads, model, options.cancelled, [&](int k, const Model& m) {
    try {
      std::mt19937_64 rng(seed + std::uint64_t(k));  // one fixed stream per toy
      std::vector<Block> drawn = blocks;
      for (std::size_t b = 0; b < drawn.size(); ++b) {
        Block& d = drawn[b];
        const auto& mean = means[b];
        for (std::size_t i = 0; i < d.value.size(); ++i) {
          if (d.kind == Block::Kind::histogram) {
            // A Poisson mean must be positive, so a model at or below zero gives an empty bin
            // without a draw. An empty bin gets error 1 rather than 0.
            const double mu = std::max(0.0, mean[i]);
            d.value[i] = mu > 0 ? double(std::poisson_distribution<long long>(mu)(rng)) : 0.0;
            d.error[i] = std::sqrt(std::max(d.value[i], 1.0));
          } else {
            d.value[i] = mean[i] + d.error[i] * std::normal_distribution<double>(0.0, 1.0)(rng);
          }
        }
      }
      const Result r = fit_single(m, drawn, from, one);
      toys[k].ok = r.converged && std::isfinite(r.chi2);
      toys[k].chi2 = r.chi2;
      // Holds free parameters only, so pull is indexed by their order and not by i; j below counts
      // the same way.
      for (std::size_t i = 0; i < from.size(); ++i)
        if (!from[i].fixed) toys[k].pull.push_back((r.parameters[i].value - from[i].value) / r.parameters[i].error);
    } catch (const std::exception&) {
      toys[k].ok = false;
    }
  });
  // A toy stopped part-way counts as failed above; the stop itself ends the fit.
  if (options.cancelled && options.cancelled()) throw Cancelled();
  int above = 0, used = 0;
  for (const auto& t : toys)
    if (t.ok) ++used, above += t.chi2 >= res.chi2;
  res.toys = n;
  res.toys_converged = used;
  // Counts the data as one more toy, so the value is never 0: 200 converged toys, none with a chi2
  // as high, give 1/201, about 0.005.
  res.simulated_p_value = used > 0 ? double(1 + above) / double(used + 1) : std::numeric_limits<double>::quiet_NaN();
  res.pulls.clear();
  std::size_t j = 0;
  for (std::size_t i = 0; i < from.size(); ++i) {
    if (from[i].fixed) continue;
    Pulls p;
    p.name = from[i].name;
    double sum = 0, sum2 = 0;
    for (const auto& t : toys)
      if (t.ok && std::isfinite(t.pull[j])) ++p.toys, sum += t.pull[j], sum2 += t.pull[j] * t.pull[j];
    if (p.toys > 0) p.mean = sum / p.toys;
    // Sample deviation from running sums: pulls 1, 2 and 3 give (14 - 12) / 2 = 1. Rounding can
    // take the difference below zero, hence the max.
    if (p.toys > 1) p.width = std::sqrt(std::max(0.0, (sum2 - p.toys * p.mean * p.mean) / (p.toys - 1)));
    res.pulls.push_back(p);
    ++j;
  }
}

Result fit_search(const Model& model, const std::vector<Block>& blocks, const std::vector<Parameter>& parameters,
                  const Options& options) {
  if (options.starts <= 1) return fit_single(model, blocks, parameters, options);
  const auto started = std::chrono::steady_clock::now();
  const int n = options.starts;
  Options one = options;
  one.starts = 1;
  one.profile_errors = false;
  struct Outcome {
    bool ok = false;
    double chi2 = kInf;
    std::vector<double> values;
    long evaluations = 0;
  };
  std::vector<Outcome> out(n);
  // The given start first, on this thread and with the caller's model: a
  // mistake in the set-up is reported as from a single fit.
  {
    const Result r = fit_single(model, blocks, parameters, one);
    out[0] = {r.converged, r.chi2, {}, r.evaluations};
    for (const auto& p : r.parameters) out[0].values.push_back(p.value);
  }
  // The other starts on a pool, each thread but this one with a model of its own.
  for_each_on_threads(n, one.threads, model, one.cancelled, [&](int k, const Model& m) {
    try {
      const Result r = fit_single(m, blocks, start_point(parameters, k), one);
      out[k] = {r.converged, r.chi2, {}, r.evaluations};
      for (const auto& p : r.parameters) out[k].values.push_back(p.value);
    } catch (const std::exception&) {
      out[k] = {};  // undefined at that start, or the solver gave up: not a candidate
    }
  }, 1);
  // A start stopped part-way is caught above as a failed one; the stop ends the search.
  if (one.cancelled && one.cancelled()) throw Cancelled();

  // The best converged start, the earliest of equals; the distinct minima.
  int best = -1;
  for (int k = 0; k < n; ++k)
    if (out[k].ok && std::isfinite(out[k].chi2) && (best < 0 || out[k].chi2 < out[best].chi2)) best = k;
  // No start converged: the last fit goes on from where the given start ended.
  if (best < 0) best = 0;
  std::vector<Minimum> minima;
  int failed = 0;
  long evaluations = 0;
  for (int k = 0; k < n; ++k) {
    evaluations += out[k].evaluations;
    if (!out[k].ok || !std::isfinite(out[k].chi2)) {
      ++failed;
      continue;
    }
    // Compared with the first chi2 of each group, not its nearest member: 100.000, 100.009 and
    // 100.018 make two minima, the third being 0.018 from the first.
    auto it = std::find_if(minima.begin(), minima.end(),
                           [&](const Minimum& m) { return std::abs(m.chi2 - out[k].chi2) <= 0.01; });
    if (it == minima.end()) minima.push_back({out[k].chi2, 1, out[k].values});
    else ++it->starts;
  }
  std::stable_sort(minima.begin(), minima.end(), [](const Minimum& a, const Minimum& b) { return a.chi2 < b.chi2; });
  std::vector<Parameter> from = parameters;
  for (std::size_t i = 0; i < from.size() && !out[best].values.empty(); ++i) from[i].value = out[best].values[i];
  Options final_options = options;
  final_options.starts = 1;
  Result res = fit_single(model, blocks, from, final_options);
  res.starts = n;
  res.starts_failed = failed;
  res.starts_at_best = 0;
  for (int k = 0; k < n; ++k)
    if (out[k].ok && std::abs(out[k].chi2 - out[best].chi2) <= 0.01) ++res.starts_at_best;
  res.minima = std::move(minima);
  res.evaluations += evaluations;
  res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return res;
}

}  // namespace detail

Result fit(const Model& model, const std::vector<Block>& blocks, const std::vector<Parameter>& parameters,
           const Options& given) {
  Options options = given;
  // Wrapped once, on the caller's thread, so the search and the toys share one flag.
  options.cancelled = cancellation_for_threads(given.cancelled);
  Result res = fit_search(model, blocks, parameters, options);
  if (options.toys > 0 && res.converged) {
    simulate_p_value(model, blocks, parameters, options, res);
    // The p-value is at least 1 / (converged toys + 1), so this takes 1000 converged toys or more.
    if (std::isfinite(res.simulated_p_value) && res.simulated_p_value < 1e-3)
      res.warnings.push_back("simulated p-value below 1e-3: the model does not describe the data");
  }
  return res;
}

}  // namespace analysis::fit
