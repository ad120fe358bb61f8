#include "platform/qt/QtMessageBox.h"

#include "platform/qt/QtWindowMap.h"
#include "platform/user32.h"

#include <QMessageBox>
#include <QPushButton>
#include <QString>

namespace {

constexpr UINT kIconMask = 0xF0;
constexpr UINT kIconHand = 0x10;
constexpr UINT kIconQuestion = 0x20;
constexpr UINT kIconAsterisk = 0x40;

QMessageBox::Icon IconFor(UINT type) {
    switch (type & kIconMask) {
    case kIconHand: return QMessageBox::Critical;
    case kIconQuestion: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case kIconAsterisk: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

}  // namespace

int QtMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
    QWidget* parent = QtWidgetForWindow(owner);
    // A hidden owner (the main window in the tray) would hide the box with it.
    if (parent != nullptr && !parent->isVisible()) parent = nullptr;
    QMessageBox box(IconFor(type), QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("MessageBoxA"));
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.exec();
    return IDOK;
}
