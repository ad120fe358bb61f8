#include "shell/modIcon.h"

#include <QApplication>
#include <QIconEngine>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <array>

namespace {

constexpr std::array<int, 8> kSizes = {16, 22, 24, 32, 48, 64, 128, 256};

// The icon's sizes are decoded from the built-in PNGs when a size is asked for and not kept:
// held, all eight would cost some 360 KB for the program's life (256 px alone 256 KB), and
// the window system and the tray ask for them once (the tray again at a repaint, for its
// small one). A size between two is scaled down from the larger, never up, as Qt's own
// pixmap icons do.
class ProgramIconEngine final : public QIconEngine {
public:
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        Q_UNUSED(state);
        if (size.isEmpty()) return {};
        const int want = std::max(size.width(), size.height());
        const auto fits = std::find_if(kSizes.begin(), kSizes.end(), [&](int s) { return s >= want; });
        const int pick = fits == kSizes.end() ? kSizes.back() : *fits;
        // Named as PNG without probing: a probe loads every image format plugin Qt has.
        QImageReader reader(QStringLiteral(":/icons/mivalto-%1.png").arg(pick), "png");
        reader.setAutoDetectImageFormat(false);
        QImage image = reader.read();
        if (image.isNull()) return {};
        if (pick > want) image = image.scaled(size.boundedTo(image.size()), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPixmap pm = QPixmap::fromImage(std::move(image));
        if (mode != QIcon::Normal && qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
            QStyleOption option;
            option.palette = QApplication::palette();
            const QPixmap styled = QApplication::style()->generatedIconPixmap(mode, pm, &option);
            if (!styled.isNull()) pm = styled;
        }
        return pm;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap pm = pixmap(rect.size() * ratio, mode, state);
        pm.setDevicePixelRatio(ratio);
        const QSize shown = pm.deviceIndependentSize().toSize();
        painter->drawPixmap(QRect(QPoint(rect.x() + (rect.width() - shown.width()) / 2,
                                         rect.y() + (rect.height() - shown.height()) / 2),
                                  shown),
                            pm);
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        return size.boundedTo(QSize(kSizes.back(), kSizes.back()));
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (int s : kSizes) sizes.append(QSize(s, s));
        return sizes;
    }

    QIconEngine* clone() const override { return new ProgramIconEngine; }
    QString key() const override { return QStringLiteral("MivaltoProgramIcon"); }
};

}  // namespace

QIcon ProgramIcon() {
    // Once the application has the icon, every window and the tray share it.
    if (const QIcon shared = QGuiApplication::windowIcon(); !shared.isNull()) return shared;
    return QIcon(new ProgramIconEngine);
}
