// A part of a window that InPlacePainter can put into the window's backing store itself: a
// picture box or a status panel. Its inside (contentsRect) is all it puts in; the frame around
// it stays as Qt painted it.
//
// While a batch holds the part, a change to it queues nothing: the part marks it, and when the
// last batch holding it ends the painter asks whether it still needs showing.
#pragma once

#include <QPoint>
#include <QRect>

class QImage;
class QPainter;
class QWidget;

class PaintPart {
public:
    PaintPart(const PaintPart&) = delete;
    PaintPart& operator=(const PaintPart&) = delete;

    // The widget the part is.
    virtual QWidget& PartWidget() = 0;
    // Whether a change made while held is still to be shown, now that no batch holds the part.
    virtual bool TakeHeldChange() = 0;
    // Its inside's pixels into `image`, a 32-bit store of opaque pixels at the whole pixel ratio
    // `k`, the widget's top left corner at `at` of the window. False when they cannot go in as
    // plain pixels (the part is then painted with PaintInside). `changed` is set to the
    // rectangle of the window (its own pixels) around the store's pixels that took another
    // value, empty when none did. `kept`: the store keeps what is put into it until the next
    // put (it clears nothing when painting begins), so a part may rely on what it put there
    // last, unless told otherwise (StoreLost).
    virtual bool PutInside(QImage&, QPoint, int, bool kept, QRect& changed) {
        (void)kept;
        changed = QRect();
        return false;
    }
    // The store's pixels of the part are no longer what its last put left there (the part is
    // repainted by Qt).
    virtual void StoreLost() {}
    // Its inside painted at `at` of the window, as its own paint event draws it there.
    virtual void PaintInside(QPainter& painter, QPoint at) = 0;

    void Hold() { ++holds_; }
    // Lets go of one hold: whether this was the last and the part changed while held.
    bool Release() {
        if (--holds_ > 0 || !heldDirty_) return false;
        heldDirty_ = false;
        return true;
    }

protected:
    PaintPart() = default;
    ~PaintPart() = default;
    // Whether a change now is left to the batch holding the part (marked for its end).
    bool ChangeHeld() {
        if (holds_ == 0) return false;
        heldDirty_ = true;
        return true;
    }

private:
    int holds_ = 0;           // batches alive that hold the part
    bool heldDirty_ = false;  // changed while held
};
