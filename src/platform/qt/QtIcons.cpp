/*
 * Numbers icons from 1 in one process-wide table whose entries stay for the run, so a handle can
 * always be turned back into its icon.
 */
#include "platform/qt/QtIcons.h"

#include <map>

namespace {

struct IconTable {
    std::map<qint64, HICON> byKey;  // QIcon::cacheKey -> handle
    std::map<HICON, QIcon> icons;
    HICON next = 1;
};

IconTable& Table() {
    static IconTable table;
    return table;
}

}  // namespace

HICON QtIconHandle(const QIcon& icon) {
    if (icon.isNull()) return 0;
    IconTable& t = Table();
    // A known cache key keeps its old handle and next stands still: icons A, B, A give 1, 2, 1.
    auto [it, added] = t.byKey.emplace(icon.cacheKey(), t.next);
    if (added) t.icons.emplace(t.next++, icon);
    return it->second;
}

QIcon QtIconForHandle(HICON handle) {
    const IconTable& t = Table();
    auto it = t.icons.find(handle);
    return it == t.icons.end() ? QIcon() : it->second;
}
