// The page's frame: the data survive the trip into the HTML intact (a label
// holding "</script>" cannot end the data element early), every script is
// inside, and nothing is fetched from outside.
#include "analysis/report/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>

namespace {

using namespace analysis;
using J = nlohmann::ordered_json;

// The page's drawn numbers ({"f32": base64 of little-endian float32}), read back.
std::vector<float> f32(const J& j) {
  const std::string text = j.at("f32").get<std::string>();
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned bits = 0, have = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = bits << 6 | unsigned(alphabet.find(c));
    have += 6;
    if (have >= 8) bytes += char((bits >> (have - 8)) & 0xff), have -= 8;
  }
  std::vector<float> out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint32_t u = 0;
    for (int k = 3; k >= 0; --k) u = u << 8 | static_cast<unsigned char>(bytes[4 * i + std::size_t(k)]);
    std::memcpy(&out[i], &u, 4);
  }
  return out;
}

std::string data_of(const std::string& page) {
  const std::string open = "<script type=\"application/json\" id=\"kelvra-data\">";
  const auto a = page.find(open);
  const auto b = page.find("</script>", a);
  if (a == std::string::npos || b == std::string::npos) return {};
  return page.substr(a + open.size(), b - a - open.size());
}

TEST(Report, DataElementHoldsTheJsonEvenWithMarkupInLabels) {
  J d{{"kind", "fit"}, {"label", "run </script><script>alert(1)</script>"}, {"x", {0.1, 1e-300, -2.5}}};
  const std::string p = report::page("a < b", d);
  const J back = J::parse(data_of(p));
  EXPECT_EQ(back, d);
  EXPECT_NE(p.find("<title>a &lt; b</title>"), std::string::npos);
  // No "<" at all inside the data element ("<!--" would change how it is read).
  EXPECT_EQ(data_of(p).find('<'), std::string::npos);
}

// A title that is not UTF-8 (Latin-1 "°") is shown with a replacement
// character, not a failed page.
TEST(Report, TextThatIsNotUtf8StillMakesAPage) {
  const J d{{"kind", "fit"}, {"heading", std::string("5 \xb0" "C")}};
  const J back = J::parse(data_of(report::page("t", d)));
  EXPECT_EQ(back["heading"].get<std::string>(), "5 \xef\xbf\xbd" "C");
}

// The policy: nothing fetched, no inline handler, the inline script by its
// hash (a single fit's page) or the set's shared file (a sequence's).
TEST(Report, PolicyForbidsFetchesAndInlineHandlers) {
  const std::string inline_page = report::page("t", J{{"kind", "fit"}});
  EXPECT_NE(inline_page.find("http-equiv=\"Content-Security-Policy\" content=\"" + report::content_security_policy() + "\""),
            std::string::npos);
  for (const std::string& policy : {report::content_security_policy(), report::content_security_policy("../sequence_page.js")}) {
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
    const auto script = policy.substr(policy.find("script-src"), policy.find(';', policy.find("script-src")) - policy.find("script-src"));
    EXPECT_EQ(script.find("unsafe"), std::string::npos) << script;
  }
  EXPECT_TRUE(std::regex_search(report::content_security_policy(), std::regex("script-src 'sha256-[A-Za-z0-9+/]{43}='")));
  const std::string shared = report::page("t", J{{"kind", "fit"}}, "../sequence_page.js");
  EXPECT_NE(shared.find("<script src=\"../sequence_page.js\"></script>"), std::string::npos);
  EXPECT_EQ(shared.find("jQuery"), std::string::npos) << "the shared page holds the scripts itself";
  EXPECT_NE(report::shared_scripts().find("jQuery"), std::string::npos);
}

TEST(Report, PageIsSelfContained) {
  const std::string p = report::page("t", J{{"kind", "asymmetry"}});
  // No element loads anything: no src= or href= to another file or host.
  EXPECT_FALSE(std::regex_search(p, std::regex("<(script|link|img|iframe)[^>]*(src|href)=")));
  EXPECT_EQ(p.find("url("), std::string::npos) << "a style that loads a file";
  // jQuery and Flot (with its error bars) are inside.
  EXPECT_NE(p.find("jQuery"), std::string::npos);
  EXPECT_NE(p.find("errorbars"), std::string::npos);
}

// The page's block data are the numbers given, NaN written as null, and each
// block has its spectrum (here a 1 MHz cosine: the data's amplitude peaks
// at the bin nearest 1 MHz).
TEST(Report, FitDataCarriesBlocksAndSpectrum) {
  plot::BlockView b;
  b.label = "b";
  for (int i = 0; i < 256; ++i) {
    const double t = 0.01 * i;
    b.time_us.push_back(t);
    b.value.push_back(0.2 * std::cos(2 * M_PI * 1.0 * t));
    b.error.push_back(0.01);
    b.model.push_back(0.2 * std::cos(2 * M_PI * 1.0 * t));
  }
  b.value[3] = NAN;
  b.fine_time = b.time_us;
  b.fine_model = b.model;
  const J d = report::fit_page_data({b}, J{{"chi2", 1.5}}, {}, {});
  const J& jb = d["blocks"][0];
  const std::vector<float> data = f32(jb["data"]);
  ASSERT_EQ(data.size(), 256u);
  EXPECT_TRUE(std::isnan(data[3]));
  EXPECT_EQ(data[4], float(b.value[4]));
  // The times, evenly spaced, as their grid.
  EXPECT_EQ(jb["time_us"]["n"].get<int>(), 256);
  EXPECT_NEAR(jb["time_us"]["step"].get<double>(), 0.01, 1e-15);
  EXPECT_EQ(d["fit"]["chi2"].get<double>(), 1.5);
  // NaN in the data leaves no spectrum of NaNs: the view's packing keeps it, so
  // the spectrum is told to be unavailable or is finite throughout.
  b.value[3] = b.model[3];
  const J s = report::fit_page_data({b}, J::object(), {}, {})["blocks"][0]["spectrum"];
  ASSERT_TRUE(s.contains("data"));
  const std::vector<float> amp = f32(s["data"]);
  std::size_t peak = 0;
  for (std::size_t j = 0; j < amp.size(); ++j)
    if (amp[j] > amp[peak]) peak = j;
  const double f = s["frequency_MHz"]["start"].get<double>() + double(peak) * s["frequency_MHz"]["step"].get<double>();
  EXPECT_NEAR(f, 1.0, 0.1);
  // The panel reaches past the line (at least twice its frequency), and
  // what is kept ends at 1.2 times that reach.
  const double top = s["top_MHz"].get<double>();
  EXPECT_GE(top, 2 * f * 0.999);
  const double last = s["frequency_MHz"]["start"].get<double>() +
                      double(s["frequency_MHz"]["n"].get<int>() - 1) * s["frequency_MHz"]["step"].get<double>();
  EXPECT_LE(last, 1.2 * top + 1e-9);
}

// A damped line in noisy data alone (an asymmetry page): 5 MHz, damped at
// 2 µs⁻¹ (half width 2/2π = 0.32 MHz), noise σ = 0.02 on an amplitude of
// 0.2. The spectrum's noise reaches about 9% of the line's peak (σ√N against
// A/(2·rate·dt)), so "above 5% of the peak" would hold up to the Nyquist
// frequency (100 MHz); the panel instead ends past the line's foot: at
// least twice its frequency, well below the Nyquist.
TEST(Report, SpectrumOfANoisyDampedLineEndsPastTheLine) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 0.02);
  std::vector<double> t, v, e;
  for (int i = 0; i < 2048; ++i) {
    t.push_back(0.005 * i);
    v.push_back(0.2 * std::exp(-2 * t.back()) * std::cos(2 * M_PI * 5 * t.back()) + noise(rng));
    e.push_back(0.02);
  }
  const std::string path = "damped.html";
  report::write_asymmetry_page(path, "damped", t, v, e, {});
  std::ifstream in(path);
  const std::string page((std::istreambuf_iterator<char>(in)), {});
  const J s = J::parse(data_of(page))["blocks"][0]["spectrum"];
  const double top = s["top_MHz"].get<double>();
  EXPECT_GE(top, 10.0);
  EXPECT_LE(top, 30.0);
}

}  // namespace
