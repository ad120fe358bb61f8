#include "platform/qt/TextPanel.h"

#include <QAccessible>
#include <QPainter>
#include <QStyle>

TextPanel::TextPanel(QWidget* parent) : QFrame(parent) {}

void TextPanel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    // A screen reader reads the text when it asks (DisplayAccessible.h); one listening is told.
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, accessibleName().isEmpty() ? QAccessible::NameChanged
                                                                  : QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&changed);
    }
    if (!ChangeHeld()) update();
}

void TextPanel::setIndent(int pixels) {
    indent_ = pixels;
    update();
}

void TextPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Draw(painter);
}

void TextPanel::Draw(QPainter& painter) {
    drawFrame(&painter);
    DrawText(painter);
}

void TextPanel::DrawText(QPainter& painter) {
    const QRect inside = contentsRect().adjusted(indent_, 0, 0, 0);
    style()->drawItemText(&painter, inside, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(), text_,
                          foregroundRole());
}

void TextPanel::PaintInside(QPainter& painter, QPoint at) {
    // What QWidget::render does for the panel's inside, without its machinery (a paint event
    // through a redirected painter, the move and resize events it first flushes): the
    // window's brush put straight in, the panel's own over it when it fills its background,
    // then the text, which stays inside the frame as it does in the panel's own paint.
    const QRect inside = contentsRect();
    painter.save();
    painter.translate(at);
    painter.setClipRect(inside);
    painter.setFont(font());
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(inside, palette().brush(QPalette::Window));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (autoFillBackground()) painter.fillRect(inside, palette().brush(backgroundRole()));
    DrawText(painter);
    painter.restore();
}
