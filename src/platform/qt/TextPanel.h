// A status bar panel: a sunken frame with one line of text, as on a status bar's panel.
// Screen readers read its text as its value (DisplayAccessible.h).
//
// A new text repaints the panel through Qt's queue, as a label's would; while a Batch
// (InPlacePainter.h) holds the panel, the new text is put into the window together with the
// batch's pictures, with one send to the screen and nothing queued.
#pragma once

#include "platform/qt/PaintPart.h"

#include <QFrame>
#include <QPoint>
#include <QString>

class QPainter;

class TextPanel : public QFrame, public PaintPart {
    Q_OBJECT
public:
    explicit TextPanel(QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    void setIndent(int pixels);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Frame and text, in the panel's own coordinates.
    void Draw(QPainter& painter);
    void DrawText(QPainter& painter);
    // PaintPart: the inside of the panel (a new text leaves the frame as it is) at `at` of
    // another device (the window's backing store), as QWidget::render would draw it there:
    // the background under it first.
    QWidget& PartWidget() override { return *this; }
    bool TakeHeldChange() override { return true; }
    void PaintInside(QPainter& painter, QPoint at) override;

    QString text_;
    int indent_ = 0;
};
