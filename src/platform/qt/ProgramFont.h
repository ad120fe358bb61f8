// The program's own fonts. The windows are laid out in fixed pixels (at 96 dpi), so their
// texts are too: a face and a size in pixels, with CJK faces after it for the Chinese texts,
// and every other attribute set as well. A font with every attribute set takes nothing from
// the application font, nor from the per-class fonts a platform theme puts in place
// (QApplication::setFont(f, "QLabel")), so no desktop font setting can make a text outgrow
// its control. UI thread only.
#pragma once

#include <QFont>
#include <QStringList>

class QWidget;

// `faces` first (missing ones are passed over), then WenQuanYi Micro Hei and Noto Sans CJK SC.
QFont ProgramFont(const QStringList& faces, int pixels, bool bold = false);

// Gives every widget of `root`'s tree that has no font of its own the font of its parent, set
// explicitly, so neither a style sheet in between nor a per-class font comes between a control
// and the window's font. Widgets with a font of their own keep it. Run after the tree is built
// (and for controls made later, on them).
void PinFonts(QWidget* root);
