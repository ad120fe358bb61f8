// What screen readers learn of the picture boxes (GdiSurfaceWidget) and status panels
// (TextPanel), which draw their contents themselves and so have nothing a reader could read.
//
// - A picture box is a graphic named by its accessible name, described by its accessible
//   description. Given an AccessibleLevel it is a level indicator whose value the owner sets
//   (a level meter: 0 ... 100 %).
// - A status panel is a static text named by its accessible name (the panel's text when it has
//   none); its value and description are the panel's text, which is read when asked, so a new
//   text every buffer costs nothing while no reader listens.
//
// InstallDisplayAccessibility once the application exists (QtPlatformGlue does), UI thread only.
#pragma once

#include <QObject>

class QWidget;

void InstallDisplayAccessibility();
void RemoveDisplayAccessibility();

// The value a picture box shows, held by the box as a child object. SetValue tells a listening
// screen reader of a change; with none listening it only stores the number.
class AccessibleLevel : public QObject {
    Q_OBJECT
public:
    AccessibleLevel(QWidget* box, double minimum, double maximum);

    void SetValue(double value);
    double Value() const { return value_; }
    double Minimum() const { return minimum_; }
    double Maximum() const { return maximum_; }

    // The level of `box`, nullptr when it has none.
    static AccessibleLevel* Of(const QWidget* box);

private:
    QWidget* box_;
    double minimum_;
    double maximum_;
    double value_;
};
