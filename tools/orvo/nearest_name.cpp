/*
 * Scores each candidate against a mistyped name with a case-blind Levenshtein distance and returns
 * the closest one, or an empty string when even that one is too far off.
 */
#include "orvo/nearest_name.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace orvo::tool {

int editDistance(std::string_view a, std::string_view b) {
  std::vector<int> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] is the diagonal of the next column, so it is kept before being overwritten;
      // that lets one row stand in for the whole table.
      int above = row[j];
      bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                  std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string nearestName(std::string_view name, std::span<const std::string_view> candidates) {
  std::string_view best;
  int bestDistance = 1 << 30;
  for (std::string_view candidate : candidates) {
    int d = editDistance(name, candidate);
    // Strictly less, so the earliest of equally near candidates wins.
    if (d < bestDistance) {
      bestDistance = d;
      best = candidate;
    }
  }
  // A suggestion further away than about half the name is noise.
  int limit = std::max<int>(2, static_cast<int>(std::max(name.size(), best.size())) / 2);
  if (best.empty() || bestDistance > limit) return {};
  return std::string(best);
}

}  // namespace orvo::tool
