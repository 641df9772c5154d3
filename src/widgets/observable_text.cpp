#include "widgets/observable_text.h"

namespace kelvara {

void ObservableText::set(const QString &text) {
    text_ = text;
    // By index: a watcher may attach another one while the list is walked.
    for (std::size_t i = 0; i < watchers_.size(); ++i)
        watchers_[i]();
}

} // namespace kelvara
