#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace kelvara {

// A text whose watchers run inside every write, in the order they were attached,
// also when the new text equals the old one. Qt's own change signals report only
// real changes, and the value fields need every write.
class ObservableText {
public:
    using Watcher = std::function<void()>;

    const QString &get() const { return text_; }
    void set(const QString &text);
    void watch(Watcher watcher) { watchers_.push_back(std::move(watcher)); }

private:
    QString text_;
    std::vector<Watcher> watchers_;
};

} // namespace kelvara
