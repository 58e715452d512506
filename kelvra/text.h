// How a list is typed, shared by the host library's reads and the kelvra
// command line so that both accept exactly the same lists.
#ifndef KELVRA_TEXT_H
#define KELVRA_TEXT_H

#include <string>
#include <vector>

namespace kelvra {

inline bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Items separated by one comma or by blanks (or both, as in "1, 2"). An empty
// item (",,", a leading or a trailing comma) refuses the whole list: silently
// dropping it would shift every later element. On refusal `bad` says why.
inline bool split_list(const std::string& text, std::vector<std::string>* items, std::string* bad) {
  items->clear();
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && is_blank(text[i])) ++i;
  while (i < n) {
    const std::size_t start = i;
    while (i < n && !is_blank(text[i]) && text[i] != ',') ++i;
    if (i == start) {
      *bad = "an empty item";
      return false;
    }
    items->push_back(text.substr(start, i - start));
    while (i < n && is_blank(text[i])) ++i;
    if (i < n && text[i] == ',') {
      ++i;
      while (i < n && is_blank(text[i])) ++i;
      if (i == n) {
        *bad = "a trailing comma";
        return false;
      }
    }
  }
  return true;
}

}  // namespace kelvra

#endif
