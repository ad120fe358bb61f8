// A status bar panel: a sunken frame with one line of text, as on a status bar's panel.
// Screen readers read its text as its value (DisplayAccessible.h).
//
// A new text repaints the panel through Qt's queue, as a label's would; while a picture box
// Batch (GdiSurfaceWidget.h) holds the panel, the new text is put into the window together
// with the batch's pictures, with one send to the screen and nothing queued.
#pragma once

#include <QFrame>
#include <QPoint>
#include <QString>

class QPainter;

class TextPanel : public QFrame {
    Q_OBJECT
public:
    explicit TextPanel(QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    void setIndent(int pixels);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend class GdiSurfaceWidget;
    // Frame and text, in the panel's own coordinates.
    void Draw(QPainter& painter);
    void DrawText(QPainter& painter);
    // The inside of the panel (a new text leaves the frame as it is) at `at` of another
    // device (the window's backing store), as QWidget::render would draw it there: the
    // background under it first.
    void PaintInsideAt(QPainter& painter, QPoint at);

    QString text_;
    int indent_ = 0;
    int holds_ = 0;           // Batches alive that hold this panel
    bool heldDirty_ = false;  // a new text while held
};
