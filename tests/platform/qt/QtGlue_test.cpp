// The Qt side of the platform layer: the message pump in the Qt loop (also inside modal
// dialogs), MessageBoxA as a Qt warning box, the picture box showing its surface.
#include "shell/ShellFixture.h"

#include "platform/qt/GdiSurfaceWidget.h"
#include "platform/qt/QtMessageBox.h"
#include "platform/qt/TextPanel.h"

#include <QBackingStore>
#include <QDialog>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>

using namespace shelltest;

// The main window's fixture under this file's own suite name.
class QtGlueTest : public shelltest::ShellTest {};

namespace {

std::atomic<int> g_delivered{0};

LRESULT CountingProc(HWND, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_USER + 1) ++g_delivered;
    return 0;
}

// WM_USER + 2 asks for one more step: a post of WM_USER + 1 from the UI thread, as the main
// window asks for its display tick after audio came.
LRESULT ChainingProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_USER + 2) PostMessageA(hwnd, WM_USER + 1, 0, 0);
    if (msg == WM_USER + 1) ++g_delivered;
    return 0;
}

// Counts the events an object receives of one type.
class EventCounter : public QObject {
public:
    EventCounter(QObject* target, QEvent::Type type) : type_(type) { target->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == type_) ++count;
        return false;
    }

private:
    QEvent::Type type_;
};

}  // namespace

TEST_F(QtGlueTest, PostsFromAnotherThreadAreDispatchedByTheQtLoopAlsoInsideModalDialogs) {
    g_delivered = 0;
    const HWND w = CreateWindowExA(0, "STATIC", "pump test", 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    ASSERT_NE(w, 0u);
    SetWindowLongA(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&CountingProc));

    std::thread([w] {
        for (int i = 0; i < 100; ++i) PostMessageA(w, WM_USER + 1, 0, 0);
    }).join();
    Spin(50);
    EXPECT_EQ(g_delivered.load(), 100);

    // A modal dialog's own loop keeps dispatching.
    QDialog dialog;
    int seenInside = 0;
    QTimer::singleShot(0, [&] {
        std::thread([w] {
            for (int i = 0; i < 50; ++i) PostMessageA(w, WM_USER + 1, 0, 0);
        }).join();
        QTimer::singleShot(100, [&] {
            seenInside = g_delivered.load();
            dialog.accept();
        });
    });
    dialog.exec();
    EXPECT_EQ(seenInside, 150);
    DestroyWindow(w);
}

TEST_F(QtGlueTest, APostMadeWhileDispatchingIsTakenByThatPumpAlsoInsideADialogsLoop) {
    g_delivered = 0;
    const HWND w = CreateWindowExA(0, "STATIC", "pump test", 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    ASSERT_NE(w, 0u);
    SetWindowLongA(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&ChainingProc));
    Spin(20);

    // From the reader's thread, as audio comes: one pump through Qt's queue runs the message
    // and the step it asks for.
    EventCounter pumps(&glue_->Pump(), QEvent::MetaCall);
    std::thread([w] { PostMessageA(w, WM_USER + 2, 0, 0); }).join();
    Spin(50);
    EXPECT_EQ(g_delivered.load(), 1);
    EXPECT_EQ(pumps.count, 1);

    // A dialog opened meanwhile runs its own loop: a post made there is pumped there, not
    // left for the pump that opened the dialog.
    g_delivered = 0;
    int seenInside = -1;
    static std::function<void()> openDialog;
    openDialog = [&] {
        QDialog dialog;
        QTimer::singleShot(0, [w] { PostMessageA(w, WM_USER + 1, 0, 0); });
        QTimer::singleShot(100, [&] {
            seenInside = g_delivered.load();
            dialog.accept();
        });
        dialog.exec();
    };
    SetWindowLongA(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
        if (msg == WM_USER + 3) openDialog();
        if (msg == WM_USER + 1) ++g_delivered;
        return 0;
    }));
    PostMessageA(w, WM_USER + 3, 0, 0);
    Spin(300);
    EXPECT_EQ(seenInside, 1);
    EXPECT_EQ(g_delivered.load(), 1);
    openDialog = nullptr;
    DestroyWindow(w);
}

TEST_F(QtGlueTest, MessageBoxIsAModalWarningWithOneButton) {
    Form1& f = Open();
    SetMessageBoxHook(&QtMessageBox);
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    QWidget* parent = nullptr;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = int(box->buttons().size());
        parent = box->parentWidget();
        QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
    });
    EXPECT_EQ(MessageBoxA(f.hWnd(), "没有选择硬件设备!", "提示", MB_OK | MB_ICONEXCLAMATION), IDOK);
    EXPECT_EQ(title, "提示");
    EXPECT_EQ(text, "没有选择硬件设备!");
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(buttons, 1);
    EXPECT_EQ(parent, &f);
}

TEST_F(QtGlueTest, PictureBoxShowsItsSurface) {
    GdiSurfaceWidget box(RGB(0, 0, 0));
    box.resize(40, 20);
    box.show();
    Spin();
    ASSERT_EQ(box.Surface().ClientWidth(), 36);
    ASSERT_EQ(box.Surface().ClientHeight(), 16);
    RECT r{0, 0, 10, 16};
    HBRUSH brush = CreateSolidBrush(RGB(255, 128, 0));
    FillRect(box.hDC(), &r, brush);
    DeleteObject(brush);
    const QImage shot = box.grab().toImage();
    const int b = GdiSurfaceWidget::kBorder;
    EXPECT_EQ(shot.pixelColor(b + 5, b + 8), QColor(255, 128, 0));
    EXPECT_EQ(shot.pixelColor(b + 20, b + 8), QColor(0, 0, 0));
}

// A window with an alpha channel (Wayland's) gets the first picture opaque: black boxes and
// grey meters before the first take, no see-through holes.
TEST_F(QtGlueTest, PictureBoxIsOpaqueInAStoreWithAnAlphaChannel) {
    for (const COLORREF background : {RGB(0, 0, 0), RGB(0xEF, 0xEF, 0xEF)}) {
        GdiSurfaceWidget box(background);
        box.resize(40, 20);
        box.show();
        Spin();
        QImage store(box.size(), QImage::Format_ARGB32_Premultiplied);
        store.fill(Qt::transparent);
        box.render(&store);
        const int b = GdiSurfaceWidget::kBorder;
        const QColor c = store.pixelColor(b + 10, b + 8);
        EXPECT_EQ(c.alpha(), 255) << std::hex << background;
        EXPECT_EQ(c.rgb() & 0xFFFFFFu, QColor(GetRValue(background), GetGValue(background), GetBValue(background)).rgb() & 0xFFFFFFu);
    }
}

TEST_F(QtGlueTest, PictureBoxesDrawnTogetherShowAtOnceOnlyWhereThePictureChanged) {
    QWidget panel;
    panel.resize(100, 50);
    auto* left = new GdiSurfaceWidget(RGB(0, 0, 0), &panel);
    auto* right = new GdiSurfaceWidget(RGB(0, 0, 0), &panel);
    auto* status = new TextPanel(&panel);
    left->setGeometry(0, 0, 40, 20);
    right->setGeometry(50, 0, 40, 20);
    status->setGeometry(0, 30, 100, 18);
    status->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    status->setAutoFillBackground(true);
    panel.show();
    Spin(20);
    EventCounter leftPaints(left, QEvent::Paint), rightPaints(right, QEvent::Paint);
    EventCounter requests(&panel, QEvent::UpdateRequest);
    const int b = GdiSurfaceWidget::kBorder;
    const auto fill = [](GdiSurfaceWidget* box, COLORREF colour) {
        RECT r{0, 0, 10, 16};
        HBRUSH brush = CreateSolidBrush(colour);
        FillRect(box->hDC(), &r, brush);
        DeleteObject(brush);
    };
    // What the window holds for the screen (the backing store Qt flushes).
    const auto window = [&panel] { return panel.screen()->grabWindow(panel.winId()).toImage(); };
    const auto shown = [&](QWidget* part, QPoint at) { return window().pixelColor(part->mapTo(&panel, at)); };
    const auto colourOf = [](COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); };
    // A new text leaves the panel's frame as Qt painted it; only the inside is put in again.
    const QRect statusInside = status->contentsRect().translated(status->pos());
    const QPoint inStatus = status->contentsRect().topLeft() + QPoint(1, 1);

    // Changed boxes and a new panel text are in the window when the batch ends, with no event
    // through Qt's queue and no paint event for a box; a box drawn with the same picture and
    // a panel given the same text are left alone (the stale pixels put in the window stay).
    struct Row {
        const char* what;
        COLORREF left, right;
        const char* text;
        bool leftShown, rightShown, textShown;
    };
    const Row rows[] = {
        {"left changed", RGB(255, 0, 0), RGB(0, 0, 0), "12 KB", true, false, true},
        {"right changed", RGB(255, 0, 0), RGB(0, 0, 255), "12 KB", false, true, false},
        {"all changed", RGB(0, 255, 0), RGB(0, 255, 0), "1.2 MB", true, true, true},
        {"drawn again, the same", RGB(0, 255, 0), RGB(0, 255, 0), "1.2 MB", false, false, false},
    };
    const QColor stale(255, 0, 255);
    for (const Row& r : rows) {
        leftPaints.count = rightPaints.count = requests.count = 0;
        {
            QPainter store(panel.backingStore()->paintDevice());
            for (GdiSurfaceWidget* box : {left, right})
                store.fillRect(QRect(box->mapTo(&panel, QPoint(b, b)), QSize(10, 16)), stale);
            store.fillRect(statusInside, stale);
        }
        {
            const GdiSurfaceWidget::Batch batch({left, right}, {status});
            fill(left, r.left);
            fill(right, r.right);
            status->setText(QString::fromUtf8(r.text));
            EXPECT_EQ(shown(left, {b + 5, b + 8}), stale) << r.what << ": shown while drawing";
            EXPECT_EQ(shown(status, inStatus), stale) << r.what << ": shown while drawing";
        }
        EXPECT_EQ(shown(left, {b + 5, b + 8}), r.leftShown ? colourOf(r.left) : stale) << r.what;
        EXPECT_EQ(shown(right, {b + 5, b + 8}), r.rightShown ? colourOf(r.right) : stale) << r.what;
        if (r.textShown) {
            EXPECT_EQ(window().copy(status->geometry()).convertToFormat(QImage::Format_RGB32),
                      status->grab().toImage().convertToFormat(QImage::Format_RGB32)) << r.what;
        } else {
            EXPECT_EQ(shown(status, inStatus), stale) << r.what;
        }
        Spin(20);
        EXPECT_EQ(requests.count, 0) << r.what;
        EXPECT_EQ(leftPaints.count + rightPaints.count, 0) << r.what;
    }
    // A panel that leaves its background to the window, as a status bar's does, shows the
    // window's under its text, as Qt paints it.
    status->setAutoFillBackground(false);
    {
        QPainter store(panel.backingStore()->paintDevice());
        store.fillRect(statusInside, stale);
    }
    {
        const GdiSurfaceWidget::Batch batch({left, right}, {status});
        status->setText(QStringLiteral("2.5 MB"));
    }
    EXPECT_EQ(window().copy(status->geometry()).convertToFormat(QImage::Format_RGB32),
              status->grab().toImage().convertToFormat(QImage::Format_RGB32));

    // A box and a panel partly covered by another widget are painted by Qt, under the cover.
    auto* cover = new QWidget(&panel);
    cover->setAutoFillBackground(true);
    cover->setPalette(QPalette(QColor(255, 255, 0)));
    cover->setGeometry(50 + b + 6, 0, 20, 40);
    cover->show();
    Spin(20);
    EventCounter statusPaints(status, QEvent::Paint);
    rightPaints.count = 0;
    {
        const GdiSurfaceWidget::Batch batch({left, right}, {status});
        fill(right, RGB(0, 0, 255));
        status->setText(QStringLiteral("3 MB"));
    }
    Spin(20);
    EXPECT_EQ(rightPaints.count, 1);
    EXPECT_EQ(statusPaints.count, 1);
    EXPECT_EQ(shown(right, {b + 2, b + 8}), QColor(0, 0, 255));
    EXPECT_EQ(shown(right, {b + 8, b + 8}), QColor(255, 255, 0));
    EXPECT_EQ(shown(status, {50 + b + 8, 2}), QColor(255, 255, 0));
}
