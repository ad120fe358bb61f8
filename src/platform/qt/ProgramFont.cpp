/*
 * Builds fonts with explicit attributes and hands them down a widget tree, parent before child.
 */
#include "platform/qt/ProgramFont.h"

#include <QWidget>

QFont ProgramFont(const QStringList& faces, int pixels, bool bold) {
    QFont f;
    f.setFamilies(faces + QStringList{QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    f.setPixelSize(pixels);
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    f.setStyle(QFont::StyleNormal);
    f.setStyleName(QString());
    f.setStretch(QFont::Unstretched);
    f.setLetterSpacing(QFont::PercentageSpacing, 100.0);
    f.setWordSpacing(0.0);
    f.setUnderline(false);
    f.setOverline(false);
    f.setStrikeOut(false);
    f.setFixedPitch(false);
    f.setKerning(true);
    f.setCapitalization(QFont::MixedCase);
    f.setStyleHint(QFont::SansSerif);
    f.setStyleStrategy(QFont::PreferDefault);
    f.setHintingPreference(QFont::PreferDefaultHinting);
    // Every attribute is the program's: none is taken from the application's fonts.
    f.setResolveMask(QFont::AllPropertiesResolved);
    return f;
}

void PinFonts(QWidget* root) {
    if (root == nullptr) return;
    // Qt sets this attribute once a widget is given a font of its own. A widget without a parent
    // has nothing to copy and keeps what it has.
    if (!root->testAttribute(Qt::WA_SetFont)) {
        if (const QWidget* parent = root->parentWidget()) root->setFont(parent->font());
    }
    // Runs after the font above is set, so a grandchild copies the pinned font. Layouts and other
    // children that aren't widgets are passed over.
    for (QObject* child : root->children())
        if (auto* w = qobject_cast<QWidget*>(child)) PinFonts(w);
}
