// Grouping files in the XML form ISIS users keep per instrument:
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <detector-grouping description="MUSR longitudinal">
//     <group name="fwd"><ids val="1-32"/></group>
//     <group name="bwd"><ids val="33-64"/></group>
//     <pair name="long">
//       <forward-group val="fwd"/>
//       <backward-group val="bwd"/>
//       <alpha val="1.2"/>
//     </pair>
//     <default name="long"/>
//   </detector-grouping>
//
// `ids` lists histograms counted from 1 ("1-32", "1,3,5-8"). A pair's α
// multiplies the backward group, A = (F − αB)/(F + αB), as in our reduction.
// The reader is strict: elements, attributes in quotes, comments, the XML
// declaration and the five predefined entities; anything else is an error
// naming the file and line.
#ifndef ANALYSIS_DATA_GROUPING_H
#define ANALYSIS_DATA_GROUPING_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/data/reduction.h"
#include "analysis/data/run.h"

namespace analysis {

struct GroupingFile {
  struct Group {
    std::string name;
    std::vector<int> histograms;  // counted from 1
    int line = 0;
  };
  struct Pair {
    std::string name, forward, backward;
    std::optional<double> alpha;
    int line = 0;
  };
  std::string file;
  std::vector<Group> groups;
  std::vector<Pair> pairs;
  std::string default_name;  // <default name=…/>, may be empty

  const Group* group(const std::string& name) const;
  // The pair called `name`; with `name` empty, the file's default pair, or
  // its only one. Throws DataError naming the file and the pairs it has.
  const Pair& pair(const std::string& name) const;
  // Throws DataError unless group `name` exists.
  const Group& group_named(const std::string& name) const;
};

// Throws DataError "FILE:LINE: what".
GroupingFile parse_grouping(std::string_view text, const std::string& name);
GroupingFile read_grouping_file(const std::string& path);

// The groups and α a pair gives an asymmetry: forward and backward are
// `base` (its t0, bins and background) with the pair's groups' histograms,
// α the pair's where it states one. `name` empty: the default or only pair.
// The one rule `kelvra asymmetry --grouping`, a fit file's grouping = and
// Python's asymmetry(grouping=) share. Throws DataError as pair() does.
struct PairGroups {
  const GroupingFile::Pair* pair = nullptr;
  GroupSpec forward, backward;
  std::optional<double> alpha;
};
PairGroups pair_groups(const GroupingFile& grouping, const std::string& name, const GroupSpec& base = {});

// Throws DataError "GROUPING: group "fwd" names histogram 65, but RUN has
// histograms 1 to 64" when a group the setup uses does not fit the run.
void check_grouping(const GroupingFile& grouping, const std::vector<std::string>& used, const Run& run);

}  // namespace analysis

#endif
