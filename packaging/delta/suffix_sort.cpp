// Induced sorting: the suffixes are typed S (smaller than the suffix after
// them) or L (larger); the leftmost S of each run (LMS) is sorted first, by
// its substring up to the next one, and the order of every other suffix
// follows from those in two sweeps. Where two LMS substrings are equal, the
// string of their names is sorted the same way, one level down. An empty
// suffix past the end, smaller than all, ends the text.
#include "delta/suffix_sort.h"

#include <algorithm>
#include <vector>

namespace {

template <typename Symbol>
class InducedSort {
 public:
  InducedSort(const Symbol* s, int32_t n, int32_t k, int32_t* sa) : s_(s), n_(n), sa_(sa), count_(k, 0), bucket_(k) {}

  void Run() {
    if (n_ == 0) return;
    if (n_ == 1) {
      sa_[0] = 0;
      return;
    }
    Classify();
    for (int32_t i = 0; i < n_; ++i) ++count_[s_[i]];
    // Sort the LMS substrings: each LMS suffix at the end of its bucket in
    // any order, then the two sweeps.
    std::fill(sa_, sa_ + n_, -1);
    BucketEnds();
    for (int32_t i = 1; i < n_; ++i)
      if (IsLms(i)) sa_[--bucket_[s_[i]]] = i;
    InduceL();
    InduceS();
    int32_t m = 0;
    for (int32_t i = 0; i < n_; ++i)
      if (IsLms(sa_[i])) sa_[m++] = sa_[i];
    int32_t names = NameSubstrings(m);
    // The names in text order, at the end of sa: the reduced string.
    for (int32_t i = n_ - 1, j = n_ - 1; i >= m; --i)
      if (sa_[i] >= 0) sa_[j--] = sa_[i];
    int32_t* reduced = sa_ + n_ - m;
    if (names < m) {
      InducedSort<int32_t>(reduced, m, names, sa_).Run();
    } else {
      for (int32_t i = 0; i < m; ++i) sa_[reduced[i]] = i;
    }
    // The reduced string's order is the order of the LMS suffixes.
    for (int32_t i = 1, j = 0; i < n_; ++i)
      if (IsLms(i)) reduced[j++] = i;
    for (int32_t i = 0; i < m; ++i) sa_[i] = reduced[sa_[i]];
    std::fill(sa_ + m, sa_ + n_, -1);
    BucketEnds();
    for (int32_t i = m - 1; i >= 0; --i) {
      int32_t p = sa_[i];
      sa_[i] = -1;
      sa_[--bucket_[s_[p]]] = p;
    }
    InduceL();
    InduceS();
  }

 private:
  void Classify() {
    smaller_.assign(n_, 0);
    // The last suffix is larger than the empty one after it.
    for (int32_t i = n_ - 2; i >= 0; --i)
      smaller_[i] = s_[i] < s_[i + 1] || (s_[i] == s_[i + 1] && smaller_[i + 1]);
  }

  bool IsLms(int32_t i) const { return i > 0 && smaller_[i] && !smaller_[i - 1]; }

  void BucketStarts() {
    int32_t sum = 0;
    for (size_t c = 0; c < count_.size(); ++c) {
      bucket_[c] = sum;
      sum += count_[c];
    }
  }

  void BucketEnds() {
    int32_t sum = 0;
    for (size_t c = 0; c < count_.size(); ++c) {
      sum += count_[c];
      bucket_[c] = sum;
    }
  }

  void InduceL() {
    BucketStarts();
    // The suffix before the empty one comes first of its bucket.
    sa_[bucket_[s_[n_ - 1]]++] = n_ - 1;
    for (int32_t i = 0; i < n_; ++i) {
      int32_t j = sa_[i] - 1;
      if (sa_[i] > 0 && !smaller_[j]) sa_[bucket_[s_[j]]++] = j;
    }
  }

  void InduceS() {
    BucketEnds();
    for (int32_t i = n_ - 1; i >= 0; --i) {
      int32_t j = sa_[i] - 1;
      if (sa_[i] > 0 && smaller_[j]) sa_[--bucket_[s_[j]]] = j;
    }
  }

  // Two LMS substrings are equal when their symbols and types agree up to
  // the next LMS position of both; one that reaches the end is unique.
  bool SameSubstring(int32_t a, int32_t b) const {
    for (int32_t d = 0;; ++d) {
      if (a + d == n_ || b + d == n_) return false;
      if (s_[a + d] != s_[b + d] || smaller_[a + d] != smaller_[b + d]) return false;
      if (d > 0 && IsLms(a + d)) return IsLms(b + d);
    }
  }

  // Names the m sorted LMS substrings in sa[0, m) by rank of their
  // contents; the name of the one at position p goes to sa[m + p / 2]
  // (LMS positions lie at least two apart). Returns the number of names.
  int32_t NameSubstrings(int32_t m) {
    std::fill(sa_ + m, sa_ + n_, -1);
    int32_t names = 0, previous = -1;
    for (int32_t i = 0; i < m; ++i) {
      int32_t p = sa_[i];
      if (previous < 0 || !SameSubstring(previous, p)) ++names;
      previous = p;
      sa_[m + p / 2] = names - 1;
    }
    return names;
  }

  const Symbol* s_;
  int32_t n_;
  int32_t* sa_;
  std::vector<int32_t> count_, bucket_;
  std::vector<uint8_t> smaller_;  // 1: type S
};

}  // namespace

void SortSuffixes(const uint8_t* text, int32_t n, int32_t* sa) { InducedSort<uint8_t>(text, n, 256, sa).Run(); }
