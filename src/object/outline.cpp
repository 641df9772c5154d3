#include "outline.h"

#include <algorithm>
#include <limits>

namespace kelvara::object {

ChordEnds row_ends(const std::vector<Span> &spans, const cv::Rect &box, int picture_width,
                   bool whole_only, const std::vector<char> &beside_shadow) {
    ChordEnds whole, all;
    // The rows at the object's ends show its ends, not its sides: a tilted flat end cut
    // by the border leaves a few corner rows clear of it, which place no axis. The mirror
    // search leaves out as many at each end.
    const std::size_t end_rows = spans.size() / 20;
    std::size_t whole_sides = 0;
    for (std::size_t k = 0; k < spans.size(); ++k) {
        const Span s = spans[k];
        if (s.empty())
            continue;
        const double y = box.y + double(k);
        for (ChordEnds *ends : {&all, &whole}) {
            const bool shadowed = k < beside_shadow.size() && beside_shadow[k];
            if (ends == &whole && (shadowed || !(s.left > 0 && s.right < picture_width - 1)))
                continue;
            ends->first.emplace_back(s.left, y);
            ends->second.emplace_back(s.right, y);
            whole_sides += ends == &whole && k >= end_rows && k + end_rows < spans.size();
        }
    }
    return whole_only && whole_sides >= 3 ? whole : all;
}

ChordEnds reduced_column_ends(const ObjectParts &parts) {
    const cv::Rect box = parts.reduced_box;
    std::vector<char> left_out(std::size_t(parts.stats.rows), 0);
    for (const int label : parts.left_out_labels)
        left_out[std::size_t(label)] = 1;
    // These opposite extremes leave top above bottom in a column without object pixels, which is
    // how the last loop recognises and skips it.
    std::vector<int> top(std::size_t(box.width), std::numeric_limits<int>::max());
    std::vector<int> bottom(top.size(), std::numeric_limits<int>::min());
    for (int y = box.y; y < box.br().y; ++y) {
        const int *row = parts.labels.ptr<int>(y);
        for (int x = box.x; x < box.br().x; ++x) {
            if (row[x] == 0 || left_out[std::size_t(row[x])])
                continue;
            const auto i = std::size_t(x - box.x);
            top[i] = std::min(top[i], y);
            bottom[i] = std::max(bottom[i], y);
        }
    }
    ChordEnds ends;
    for (std::size_t i = 0; i < top.size(); ++i) {
        if (top[i] > bottom[i])
            continue;
        ends.first.emplace_back(box.x + double(i), top[i]);
        ends.second.emplace_back(box.x + double(i), bottom[i]);
    }
    return ends;
}

} // namespace kelvara::object
