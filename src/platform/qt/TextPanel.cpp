#include "platform/qt/TextPanel.h"

#include <QPainter>
#include <QStyle>

TextPanel::TextPanel(QWidget* parent) : QFrame(parent) {}

void TextPanel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);  // what a label would tell a screen reader
    if (holds_ > 0)
        heldDirty_ = true;
    else
        update();
}

void TextPanel::setIndent(int pixels) {
    indent_ = pixels;
    update();
}

void TextPanel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect inside = contentsRect().adjusted(indent_, 0, 0, 0);
    style()->drawItemText(&painter, inside, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(), text_,
                          foregroundRole());
}
