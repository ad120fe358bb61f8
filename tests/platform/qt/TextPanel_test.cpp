// The status bar's panel: the pixels of a sunken label with the same text, and a new text
// repainted through Qt's queue, the same text not at all.
#include "shell/ShellFixture.h"

#include "EventCounter.h"
#include "platform/qt/TextPanel.h"

#include <QLabel>

using namespace shelltest;

// The main window's fixture under this file's own suite name.
class TextPanelTest : public shelltest::ShellTest {};

TEST_F(TextPanelTest, ShowsWhatASunkenLabelShowsAndRepaintsOnlyForANewText) {
    QWidget bar;
    bar.resize(200, 40);
    auto* panel = new TextPanel(&bar);
    auto* label = new QLabel(&bar);
    for (QFrame* f : {static_cast<QFrame*>(panel), static_cast<QFrame*>(label)}) {
        f->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        f->setAutoFillBackground(true);
    }
    panel->setGeometry(0, 0, 160, 17);
    label->setGeometry(0, 20, 160, 17);
    panel->setIndent(3);
    label->setIndent(3);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    bar.show();
    Spin(20);
    for (const char* text : {"文件大小: 0 Bytes", "时间: 1:23  丢失 0.3 秒", ""}) {
        panel->setText(QString::fromUtf8(text));
        label->setText(QString::fromUtf8(text));
        Spin(20);
        EXPECT_EQ(panel->grab().toImage().convertToFormat(QImage::Format_RGB32),
                  label->grab().toImage().convertToFormat(QImage::Format_RGB32))
            << "\"" << text << "\"";
    }

    EventCounter paints(panel, QEvent::Paint);
    panel->setText(QStringLiteral("12 KB"));
    Spin(20);
    EXPECT_EQ(paints.count, 1) << "a new text is painted once";
    panel->setText(QStringLiteral("12 KB"));
    Spin(20);
    EXPECT_EQ(paints.count, 1) << "the same text again paints nothing";
    EXPECT_EQ(panel->text(), QStringLiteral("12 KB"));
}
