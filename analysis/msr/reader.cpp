// Reading a musrfit set-up into its blocks. The file is line oriented: a
// title line, then blocks each opened by a keyword at the start of a line
// (FITPARAMETER, THEORY, FUNCTIONS, GLOBAL, RUN, COMMANDS, FOURIER, PLOT,
// STATISTIC). Lines starting with '#' are comments; THEORY, RUN and GLOBAL
// lines carry a trailing "(...)" remark that is not part of the content.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "analysis/msr/msr.h"
#include "analysis/data/readers.h"
#include "analysis/msr/words.h"
#include "support/input_file.h"

namespace analysis::msr {

MsrError::MsrError(const std::string& file, int line, const std::string& what)
    : support::KelvraError(support::ErrorKind::input,
                           file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + what, file, line) {}

namespace {

// A set-up is a page of blocks; 4 MiB is far beyond any, as for fit files.
constexpr std::uint64_t kLargestSetup = std::uint64_t(4) << 20;

const char* const kBlocks[] = {"FITPARAMETER", "THEORY", "FUNCTIONS", "GLOBAL", "RUN",
                               "COMMANDS",     "FOURIER", "PLOT",     "STATISTIC"};

std::string block_of(const std::string& line) {
  for (const char* b : kBlocks) {
    const std::size_t n = std::char_traits<char>::length(b);
    if (line.compare(0, n, b) == 0 && (line.size() == n || std::isspace(static_cast<unsigned char>(line[n])) || line[n] == '-'))
      return b;
  }
  return {};
}

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

}  // namespace

FileKind classify_bytes(const std::string& bytes) {
  // A set-up is text; a MUD run file opens with a binary section header
  // (its size, type and instance as little-endian words), which the run
  // reader knows. A stray NUL or control byte in a text file does not make
  // it a run.
  if (analysis::looks_like_mud(bytes)) return FileKind::mud_run;
  std::istringstream in(bytes);
  bool fit = false, theory = false, run = false;
  std::string line;
  for (int k = 0; std::getline(in, line); ++k) {
    if (k == 0) continue;  // the title
    const std::string b = block_of(line);
    fit = fit || b == "FITPARAMETER";
    theory = theory || b == "THEORY";
    run = run || b == "RUN";
  }
  return fit && theory && run ? FileKind::setup : FileKind::other;
}

FileKind classify(const std::string& path) {
  // The head tells binary from text without reading a large run file whole;
  // binary bytes are a MUD run only under TRIUMF's .msr name. A file that is
  // not regular (a FIFO, a device), or too large for a set-up, is "other":
  // the reader it goes to next refuses it by name.
  std::string head;
  if (!support::read_input_head(path, 4096, &head).empty()) return FileKind::other;
  if (classify_bytes(head) == FileKind::mud_run) {
    std::string ext = path.size() >= 4 ? path.substr(path.size() - 4) : "";
    for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return ext == ".msr" ? FileKind::mud_run : FileKind::other;
  }
  std::string bytes;
  if (!support::read_input_file(path, kLargestSetup, &bytes).empty()) return FileKind::other;
  return classify_bytes(bytes);
}

Setup parse(const std::string& path, const std::string& text) {
  Setup s;
  s.path = path;
  {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      s.lines.push_back(line);
    }
  }
  auto fail = [&](int line, const std::string& what) -> void { throw MsrError(path, line, what); };
  if (s.lines.empty()) fail(0, "empty file: a musrfit set-up starts with a title line");
  s.title = s.lines[0];
  while (!s.title.empty() && std::isspace(static_cast<unsigned char>(s.title.back()))) s.title.pop_back();
  std::string block;
  bool seen_fit = false, seen_theory = false;
  for (std::size_t k = 1; k < s.lines.size(); ++k) {
    const int no = int(k) + 1;
    const std::string& raw = s.lines[k];
    const std::string b = block_of(raw);
    if (!b.empty()) {
      if (block == "FITPARAMETER") s.fitparameter_last = no - 1;
      if (block == "STATISTIC") s.statistic_last = no - 1;
      block = b;
      if (b == "FITPARAMETER") {
        if (seen_fit) fail(no, "a second FITPARAMETER block");
        seen_fit = true;
        s.fitparameter_first = no;
      }
      if (b == "THEORY") {
        if (seen_theory) fail(no, "a second THEORY block");
        seen_theory = true;
      }
      if (b == "STATISTIC") s.statistic_first = no;
      if (b == "RUN") {
        Run r;
        std::string t = raw.substr(0, raw.find('('));
        r.header = Line{no, t, split(t)};
        if (r.header.words.size() < 5)
          fail(no, "a RUN line names the run file, beamline, institute and data-file format: "
                   "RUN NAME BEAMLINE INSTITUTE FORMAT");
        s.runs.push_back(r);
      }
      if (b == "PLOT") s.plot.push_back(Line{no, raw, split(raw.substr(0, raw.find('(')))});
      continue;
    }
    std::size_t first = raw.find_first_not_of(" \t");
    if (first == std::string::npos || raw[first] == '#') continue;
    if (block.empty()) fail(no, "text before the first block (FITPARAMETER, THEORY, ...): \"" + raw.substr(first) + "\"");
    std::string t = raw;
    if (block != "FUNCTIONS" && block != "STATISTIC" && block != "FITPARAMETER") t = t.substr(0, t.find('#'));
    if (block == "THEORY" || block == "RUN" || block == "GLOBAL") t = t.substr(0, t.find('('));
    Line line{no, t, split(t)};
    if (line.words.empty()) continue;
    if (block == "FITPARAMETER") {
      const auto& w = line.words;
      Parameter p;
      p.line = no;
      double v = 0;
      if (!(w.size() == 4 || w.size() == 5 || w.size() == 7))
        fail(no, "a parameter line is: NUMBER NAME VALUE STEP [POS_ERROR|none [MIN|none MAX|none]], got " +
                     std::to_string(w.size()) + " words");
      if (!to_number(w[0], &v) || v != std::floor(v) || v < 1 || v > 100000) fail(no, "parameter number \"" + w[0] + "\" is not a whole number from 1");
      p.number = int(v);
      if (p.number != int(s.parameters.size()) + 1)
        fail(no, "parameter number " + w[0] + " out of order: expected " + std::to_string(s.parameters.size() + 1));
      p.name = w[1];
      if (!to_number(w[2], &p.value)) fail(no, "value \"" + w[2] + "\" of " + p.name + " is not a number");
      if (!to_number(w[3], &p.step)) fail(no, "step \"" + w[3] + "\" of " + p.name + " is not a number");
      if (w.size() >= 5 && w[4] != "none") {
        if (!to_number(w[4], &v)) fail(no, "positive error \"" + w[4] + "\" of " + p.name + " is not a number or none");
        p.positive_error = v;
      }
      if (w.size() == 7) {
        for (int i : {5, 6}) {
          if (w[std::size_t(i)] == "none") continue;
          if (!to_number(w[std::size_t(i)], &v))
            fail(no, std::string(i == 5 ? "lower" : "upper") + " bound \"" + w[std::size_t(i)] + "\" of " + p.name +
                         " is not a number or none");
          (i == 5 ? p.min : p.max) = v;
        }
      }
      s.parameters.push_back(p);
    } else if (block == "THEORY") {
      s.theory.push_back(line);
    } else if (block == "FUNCTIONS") {
      s.functions.push_back(line);
    } else if (block == "GLOBAL") {
      s.global.push_back(line);
    } else if (block == "RUN") {
      s.runs.back().keys.push_back(line);
    } else if (block == "COMMANDS") {
      s.commands.push_back(line);
    } else if (block == "FOURIER") {
      s.fourier.push_back(line);
    } else if (block == "PLOT") {
      s.plot.push_back(line);
    }
  }
  if (block == "FITPARAMETER") s.fitparameter_last = int(s.lines.size());
  if (block == "STATISTIC") s.statistic_last = int(s.lines.size());
  if (!seen_fit) fail(0, "no FITPARAMETER block: not a musrfit set-up");
  if (!seen_theory) fail(0, "no THEORY block: not a musrfit set-up");
  if (s.runs.empty()) fail(0, "no RUN block: nothing to fit");
  return s;
}

Setup read_setup(const std::string& path) {
  std::string text;
  if (const std::string why = support::read_input_file(path, kLargestSetup, &text); !why.empty())
    throw MsrError(path, 0, why + (why.rfind("is larger", 0) == 0 ? "; a set-up is a page of blocks" : ""));
  if (classify_bytes(text) == FileKind::mud_run)
    throw MsrError(path, 0, "a TRIUMF MUD run file (binary), not a musrfit set-up (kelvra info or histograms reads it)");
  return parse(path, text);
}

}  // namespace analysis::msr
