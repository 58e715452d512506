// A small strict reader for the grouping XML: enough of XML for this form
// (nested elements with attributes, comments, the declaration), no more.
#include "analysis/data/grouping.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/data/readers.h"
#include "support/input_file.h"

namespace analysis {

namespace {

struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;  // character data directly inside, blanks trimmed
  std::vector<Element> children;
  int line = 0;
};

class XmlReader {
 public:
  XmlReader(std::string_view text, const std::string& file) : s_(text), file_(file) {}

  Element document() {
    skip_misc(true);
    if (!at("<")) fail("no root element");
    Element root = element(0);
    skip_misc(false);
    if (i_ < s_.size()) fail("text after the root element");
    return root;
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw DataError(file_ + ":" + std::to_string(line_) + ": " + what);
  }

 private:
  bool at(std::string_view w) const { return s_.substr(i_, w.size()) == w; }
  void advance(std::size_t n) {
    for (std::size_t k = 0; k < n && i_ < s_.size(); ++k, ++i_)
      if (s_[i_] == '\n') ++line_;
  }
  static bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void skip_blanks() {
    while (i_ < s_.size() && blank(s_[i_])) advance(1);
  }
  void skip_past(std::string_view end, const char* what) {
    const std::size_t at_end = s_.find(end, i_);
    if (at_end == std::string_view::npos) fail(std::string("unterminated ") + what);
    advance(at_end + end.size() - i_);
  }
  // Blanks, comments and (before the root) the declaration.
  void skip_misc(bool prolog) {
    while (true) {
      skip_blanks();
      if (at("<!--")) {
        skip_past("-->", "comment");
      } else if (prolog && at("<?xml")) {
        skip_past("?>", "XML declaration");
      } else if (at("<!") || at("<?")) {
        fail("only elements, comments and the XML declaration belong in a grouping file");
      } else {
        return;
      }
    }
  }
  static bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == ':';
  }
  std::string name() {
    const std::size_t start = i_;
    while (i_ < s_.size() && name_char(s_[i_])) advance(1);
    if (i_ == start) fail("a name is missing after \"<\"");
    return std::string(s_.substr(start, i_ - start));
  }
  std::string unescape(std::string_view raw) {
    std::string out;
    for (std::size_t k = 0; k < raw.size(); ++k) {
      if (raw[k] == '<') fail("\"<\" inside text or a value");
      if (raw[k] != '&') {
        out += raw[k];
        continue;
      }
      static const std::pair<const char*, char> kEntities[] = {
          {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
      bool known = false;
      for (const auto& [e, c] : kEntities)
        if (raw.substr(k, std::string_view(e).size()) == e) {
          out += c;
          k += std::string_view(e).size() - 1;
          known = true;
          break;
        }
      if (!known) fail("an entity other than &amp; &lt; &gt; &quot; &apos;");
    }
    return out;
  }
  Element element(int depth) {
    if (depth > 16) fail("elements nested deeper than a grouping file's");
    Element e;
    e.line = line_;
    advance(1);  // '<'
    e.name = name();
    while (true) {
      skip_blanks();
      if (i_ >= s_.size()) fail("unterminated <" + e.name + ">");
      if (at("/>")) {
        advance(2);
        return e;
      }
      if (at(">")) {
        advance(1);
        break;
      }
      const std::string key = name();
      skip_blanks();
      if (!at("=")) fail("attribute " + key + " of <" + e.name + "> has no value");
      advance(1);
      skip_blanks();
      if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) fail("attribute " + key + " needs a quoted value");
      const char q = s_[i_];
      advance(1);
      const std::size_t end = s_.find(q, i_);
      if (end == std::string_view::npos) fail("unterminated value of attribute " + key);
      const std::string value = unescape(s_.substr(i_, end - i_));
      advance(end + 1 - i_);
      if (e.attributes.count(key)) fail("attribute " + key + " given twice in <" + e.name + ">");
      e.attributes[key] = value;
    }
    std::string text;
    while (true) {
      if (i_ >= s_.size()) fail("<" + e.name + "> is not closed");
      if (at("<!--")) {
        skip_past("-->", "comment");
      } else if (at("</")) {
        advance(2);
        const std::string closing = name();
        skip_blanks();
        if (!at(">")) fail("\">\" missing after </" + closing);
        advance(1);
        if (closing != e.name) fail("</" + closing + "> closes <" + e.name + ">");
        break;
      } else if (at("<!") || at("<?")) {
        fail("only elements, comments and the XML declaration belong in a grouping file");
      } else if (at("<")) {
        e.children.push_back(element(depth + 1));
      } else {
        const std::size_t end = s_.find('<', i_);
        const std::size_t stop = end == std::string_view::npos ? s_.size() : end;
        text += unescape(s_.substr(i_, stop - i_));
        advance(stop - i_);
      }
    }
    const std::size_t a = text.find_first_not_of(" \t\r\n"), b = text.find_last_not_of(" \t\r\n");
    e.text = a == std::string::npos ? "" : text.substr(a, b - a + 1);
    return e;
  }

  std::string_view s_;
  std::string file_;
  std::size_t i_ = 0;
  int line_ = 1;
};

[[noreturn]] void fail_at(const std::string& file, int line, const std::string& what) {
  throw DataError(file + ":" + std::to_string(line) + ": " + what);
}

// The value of a <x val="..."/> element (or its text, <x>...</x>).
std::string value_of(const std::string& file, const Element& e) {
  const auto v = e.attributes.find("val");
  if (v != e.attributes.end()) return v->second;
  if (!e.text.empty()) return e.text;
  fail_at(file, e.line, "<" + e.name + "> has no val=\"...\"");
}

std::string attribute(const std::string& file, const Element& e, const std::string& key) {
  const auto v = e.attributes.find(key);
  if (v == e.attributes.end() || v->second.empty()) fail_at(file, e.line, "<" + e.name + "> needs " + key + "=\"...\"");
  return v->second;
}

// One child element `name` of e, exactly.
const Element& only_child(const std::string& file, const Element& e, const std::string& name) {
  const Element* found = nullptr;
  for (const Element& c : e.children)
    if (c.name == name) {
      if (found) fail_at(file, c.line, "<" + e.name + "> has two <" + name + ">");
      found = &c;
    }
  if (!found) fail_at(file, e.line, "<" + e.name + "> needs <" + name + " val=\"...\"/>");
  return *found;
}

}  // namespace

GroupingFile parse_grouping(std::string_view text, const std::string& name) {
  XmlReader reader(text, name);
  const Element root = reader.document();
  if (root.name != "detector-grouping") fail_at(name, root.line, "the root element is <" + root.name + ">, not <detector-grouping>");
  GroupingFile g;
  g.file = name;
  for (const Element& e : root.children) {
    if (e.name == "group") {
      GroupingFile::Group grp;
      grp.name = attribute(name, e, "name");
      grp.line = e.line;
      if (g.group(grp.name)) fail_at(name, e.line, "group \"" + grp.name + "\" is defined twice");
      std::string ids = value_of(name, only_child(name, e, "ids"));
      std::string compact;
      for (char c : ids)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') compact += c;
      try {
        grp.histograms = parse_histogram_list(compact);
      } catch (const DataError& err) {
        fail_at(name, e.line, "group \"" + grp.name + "\": " + err.what());
      }
      for (const Element& c : e.children)
        if (c.name != "ids") fail_at(name, c.line, "<" + c.name + "> inside <group> (only <ids> belongs there)");
      g.groups.push_back(grp);
    } else if (e.name == "pair") {
      GroupingFile::Pair p;
      p.name = attribute(name, e, "name");
      p.line = e.line;
      for (const auto& q : g.pairs)
        if (q.name == p.name) fail_at(name, e.line, "pair \"" + p.name + "\" is defined twice");
      p.forward = value_of(name, only_child(name, e, "forward-group"));
      p.backward = value_of(name, only_child(name, e, "backward-group"));
      for (const Element& c : e.children) {
        if (c.name == "alpha") {
          if (p.alpha) fail_at(name, c.line, "<pair> has two <alpha>");
          const std::string v = value_of(name, c);
          char* end = nullptr;
          const double a = std::strtod(v.c_str(), &end);
          if (v.empty() || *end || !(std::isfinite(a) && a > 0))
            fail_at(name, c.line, "alpha \"" + v + "\" of pair \"" + p.name + "\" is not a positive number");
          p.alpha = a;
        } else if (c.name != "forward-group" && c.name != "backward-group") {
          fail_at(name, c.line, "<" + c.name + "> inside <pair>");
        }
      }
      g.pairs.push_back(p);
    } else if (e.name == "default") {
      g.default_name = attribute(name, e, "name");
    } else {
      fail_at(name, e.line, "<" + e.name + "> in <detector-grouping> (known: group, pair, default)");
    }
  }
  for (const auto& p : g.pairs)
    for (const std::string* side : {&p.forward, &p.backward})
      if (!g.group(*side)) fail_at(name, p.line, "pair \"" + p.name + "\" names group \"" + *side + "\", which the file does not define");
  if (g.groups.empty()) fail_at(name, root.line, "the file defines no group");
  return g;
}

GroupingFile read_grouping_file(const std::string& path) {
  // A grouping file is a page of lines: 4 MiB is far beyond any.
  std::string text;
  if (const std::string why = support::read_input_file(path, std::uint64_t(1) << 22, &text); !why.empty())
    throw DataError(path + ": " + why + (why.rfind("is larger", 0) == 0 ? "; not a grouping file" : ""));
  return parse_grouping(text, path);
}

const GroupingFile::Group* GroupingFile::group(const std::string& name) const {
  for (const Group& g : groups)
    if (g.name == name) return &g;
  return nullptr;
}

const GroupingFile::Group& GroupingFile::group_named(const std::string& name) const {
  if (const Group* g = group(name)) return *g;
  std::string names;
  for (const Group& g : groups) names += (names.empty() ? "" : ", ") + g.name;
  throw DataError(file + ": no group \"" + name + "\" (the file has " + names + ")");
}

const GroupingFile::Pair& GroupingFile::pair(const std::string& name) const {
  const std::string want = name.empty() ? default_name : name;
  if (want.empty() && pairs.size() == 1) return pairs.front();
  for (const Pair& p : pairs)
    if (p.name == want) return p;
  std::string names;
  for (const Pair& p : pairs) names += (names.empty() ? "" : ", ") + p.name;
  if (pairs.empty()) throw DataError(file + ": the file defines no pair of groups");
  if (want.empty()) throw DataError(file + ": the file has several pairs and no default; choose one of " + names);
  throw DataError(file + ": no pair \"" + want + "\" (the file has " + names + ")");
}

void check_grouping(const GroupingFile& grouping, const std::vector<std::string>& used, const Run& run) {
  for (const std::string& name : used) {
    const GroupingFile::Group& g = grouping.group_named(name);
    for (int h : g.histograms)
      if (h > run.histograms())
        throw DataError(grouping.file + ":" + std::to_string(g.line) + ": group \"" + g.name + "\" names histogram " +
                        std::to_string(h) + ", but " + run.file + " has histograms 1 to " +
                        std::to_string(run.histograms()));
  }
}

PairGroups pair_groups(const GroupingFile& grouping, const std::string& name, const GroupSpec& base) {
  PairGroups out;
  out.pair = &grouping.pair(name);
  out.forward = base;
  out.forward.histograms = grouping.group_named(out.pair->forward).histograms;
  out.backward = base;
  out.backward.histograms = grouping.group_named(out.pair->backward).histograms;
  out.alpha = out.pair->alpha;
  return out;
}

}  // namespace analysis
