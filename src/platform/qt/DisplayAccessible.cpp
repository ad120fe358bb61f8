/*
 * Plugs into Qt's accessibility lookup: DisplayFactory wraps a GdiSurfaceWidget or TextPanel in an
 * interface that answers from the widget's current state. A surface's answers depend on whether an
 * AccessibleLevel hangs below it as a child object, which turns it from a graphic into a progress
 * bar with a value. Values flow from SetValue into that child, and an event then prompts readers
 * to query the interface again.
 */
#include "platform/qt/DisplayAccessible.h"

#include "platform/qt/GdiSurfaceWidget.h"
#include "platform/qt/TextPanel.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

class SurfaceAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit SurfaceAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Graphic) {}

    QAccessible::Role role() const override {
        return AccessibleLevel::Of(widget()) ? QAccessible::ProgressBar : QAccessible::Graphic;
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            // The number is rounded but not scaled to the level's range: 49.6 reads as "50%".
            if (const AccessibleLevel* level = AccessibleLevel::Of(widget()))
                return QString::number(qRound(level->Value())) + QLatin1Char('%');
        }
        return QAccessibleWidget::text(t);
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        // The cast must come before the conversion to void*: the value interface is a second base,
        // at another address than the object's start. Without a level the base class answers, in
        // step with the Graphic role.
        if (t == QAccessible::ValueInterface && AccessibleLevel::Of(widget()))
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // Read-only: a meter shows what it measures.
    QVariant currentValue() const override { return Level() ? Level()->Value() : QVariant(); }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return Level() ? Level()->Maximum() : QVariant(); }
    QVariant minimumValue() const override { return Level() ? Level()->Minimum() : QVariant(); }
    QVariant minimumStepSize() const override { return QVariant(); }

private:
    // Looked up on each call, so a level added after this interface was made still counts.
    const AccessibleLevel* Level() const { return AccessibleLevel::Of(widget()); }
};

class PanelAccessible : public QAccessibleWidget {
public:
    explicit PanelAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override {
        // The unchecked cast relies on DisplayFactory, which creates this class only for a
        // TextPanel.
        const auto* panel = static_cast<const TextPanel*>(widget());
        switch (t) {
        case QAccessible::Name:
            return panel->accessibleName().isEmpty() ? panel->text() : panel->accessibleName();
        case QAccessible::Value:
        case QAccessible::Description:
            return panel->text();
        default:
            return QAccessibleWidget::text(t);
        }
    }
};

QAccessibleInterface* DisplayFactory(const QString& key, QObject* object) {
    if (key == QLatin1String("GdiSurfaceWidget")) {
        if (auto* w = qobject_cast<GdiSurfaceWidget*>(object)) return new SurfaceAccessible(w);
    } else if (key == QLatin1String("TextPanel")) {
        if (auto* w = qobject_cast<TextPanel*>(object)) return new PanelAccessible(w);
    }
    return nullptr;
}

}  // namespace

void InstallDisplayAccessibility() {
    RemoveDisplayAccessibility();  // once, however often a glue is made
    QAccessible::installFactory(&DisplayFactory);
}

void RemoveDisplayAccessibility() { QAccessible::removeFactory(&DisplayFactory); }

AccessibleLevel::AccessibleLevel(QWidget* box, double minimum, double maximum)
    : QObject(box), box_(box), minimum_(minimum), maximum_(maximum), value_(minimum) {}

void AccessibleLevel::SetValue(double value) {
    if (value == value_) return;
    // Stored before the event goes out, so a reader that asks while handling it gets the new
    // value.
    value_ = value;
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(box_, value);
        QAccessible::updateAccessibility(&event);
    }
}

AccessibleLevel* AccessibleLevel::Of(const QWidget* box) {
    // Direct children only: a level belonging to a box nested inside this one is not mistaken for
    // its own.
    return box ? box->findChild<AccessibleLevel*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}
