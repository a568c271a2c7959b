// A small reader of the binary Newick trees velmora writes, for the tests:
// "(" subtree ", " subtree ")" or a leaf label, each but the root followed by
// ":" and a branch label, the whole closed by ";".
#pragma once

#include <cstdlib>
#include <set>
#include <string>

namespace vlmrun {

struct TNewick {
  bool ok = false;
  std::set<std::string> leafLabels;
  double totalLength = 0;  // sum of all branch labels
  double minDepth = 0;     // smallest and largest root-to-leaf sums of branch labels
  double maxDepth = 0;
};

namespace detail {

struct NewickReader {
  std::string const& s;
  size_t i = 0;
  TNewick result;
  bool firstLeaf = true;

  bool node(double depth) {
    if (i < s.size() && s[i] == '(') {
      ++i;
      if (!child(depth)) return false;
      if (s.compare(i, 2, ", ") != 0) return false;
      i += 2;
      if (!child(depth)) return false;
      if (i >= s.size() || s[i] != ')') return false;
      ++i;
      return true;
    }
    const size_t begin = i;
    while (i < s.size() && s[i] != ':' && s[i] != ',' && s[i] != ')' && s[i] != ';') ++i;
    if (i == begin) return false;
    result.leafLabels.insert(s.substr(begin, i - begin));
    if (firstLeaf || depth < result.minDepth) result.minDepth = depth;
    if (firstLeaf || depth > result.maxDepth) result.maxDepth = depth;
    firstLeaf = false;
    return true;
  }
  // A subtree and the label of the branch above it.
  bool child(double depth) {
    const size_t start = i;
    // The branch label follows the subtree: read the subtree once to find it.
    int level = 0;
    size_t j = start;
    for (; j < s.size(); ++j) {
      if (s[j] == '(') ++level;
      if (s[j] == ')') --level;
      if (level == 0 && s[j] == ':') break;
    }
    if (j >= s.size()) return false;
    char* end = nullptr;
    const double length = std::strtod(s.c_str() + j + 1, &end);
    if (end == s.c_str() + j + 1) return false;
    result.totalLength += length;
    if (!node(depth + length)) return false;
    if (i != j) return false;
    i = static_cast<size_t>(end - s.c_str());
    return true;
  }
};

}  // namespace detail

inline TNewick parseNewick(std::string const& text) {
  detail::NewickReader reader{text, 0, TNewick{}, true};
  reader.result.ok = reader.node(0.0) && text.compare(reader.i, std::string::npos, ";") == 0;
  return reader.result;
}

}  // namespace vlmrun
