/*
 * Turns a MessageBoxA type word into a Qt box: masks cut out the icon, button and default-button
 * fields, the owner handle becomes the parent widget, and the answer goes back as IDYES, IDNO or
 * IDOK.
 */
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
constexpr UINT kButtonsMask = 0xF;
constexpr UINT kDefaultButtonMask = 0xF00;

QMessageBox::Icon IconFor(UINT type) {
    // The field is compared whole, not bit by bit, because its values share bits: the
    // exclamation's 0x30 contains both 0x10 and 0x20.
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
    // Every button set other than MB_YESNO ends as the single OK button. A type of 0x124 splits
    // into 0x20, 4 and 0x100: a question with yes and no, no being the default.
    const bool yesNo = (type & kButtonsMask) == MB_YESNO;
    QMessageBox box(IconFor(type), QString::fromStdString(caption), QString::fromStdString(text),
                    yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("MessageBoxA"));
    if (yesNo) {
        // Only the captions change; the buttons keep their standard identity, which the default,
        // the escape button and the result test rely on.
        box.button(QMessageBox::Yes)->setText(QStringLiteral("是(&Y)"));
        box.button(QMessageBox::No)->setText(QStringLiteral("否(&N)"));
        const bool second = (type & kDefaultButtonMask) == MB_DEFBUTTON2;
        box.setDefaultButton(second ? QMessageBox::No : QMessageBox::Yes);
        // Closing the box (Escape, close box) answers no.
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? IDYES : IDNO;
    }
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.exec();
    return IDOK;
}
