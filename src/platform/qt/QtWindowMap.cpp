/*
 * Maps window handles to widgets through QPointer, so a widget destroyed while still registered is
 * found as nullptr, not as a dangling pointer.
 */
#include "platform/qt/QtWindowMap.h"

#include <QPointer>
#include <QWidget>

#include <map>

namespace {

std::map<HWND, QPointer<QWidget>>& Map() {
    static std::map<HWND, QPointer<QWidget>> map;
    return map;
}

}  // namespace

void RegisterQtWindow(HWND hwnd, QWidget* widget) {
    // Registering a handle again replaces its widget.
    if (hwnd != 0) Map()[hwnd] = widget;
}

void UnregisterQtWindow(HWND hwnd) { Map().erase(hwnd); }

QWidget* QtWidgetForWindow(HWND hwnd) {
    auto it = Map().find(hwnd);
    return it == Map().end() ? nullptr : it->second.data();
}
