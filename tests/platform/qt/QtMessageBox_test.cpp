// MessageBoxA as a Qt warning box over its owner.
#include "shell/ShellFixture.h"

#include "platform/qt/QtMessageBox.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace shelltest;

// The main window's fixture under this file's own suite name.
class QtMessageBoxTest : public shelltest::ShellTest {};

TEST_F(QtMessageBoxTest, MessageBoxIsAModalWarningWithOneButton) {
    Form1& f = Open();
    SetMessageBoxHook(&QtMessageBox);
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    QWidget* parent = nullptr;
    // MessageBoxA does not return until its box is closed, so this is queued first and runs inside
    // the box's own event loop. The box's properties are copied to locals here, while it is open,
    // and compared after the call has returned.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = int(box->buttons().size());
        parent = box->parentWidget();
        // The click ends the modal loop and lets the MessageBoxA call below return; with no click
        // the test would hang there.
        QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
    });
    EXPECT_EQ(MessageBoxA(f.hWnd(), "没有选择硬件设备!", "提示", MB_OK | MB_ICONEXCLAMATION), IDOK);
    EXPECT_EQ(title, "提示");
    EXPECT_EQ(text, "没有选择硬件设备!");
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(buttons, 1);
    EXPECT_EQ(parent, &f);
}
