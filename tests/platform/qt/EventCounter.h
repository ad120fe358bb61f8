// Counts the events of one type that an object receives (a test's look at what Qt delivered).
#pragma once

#include <QEvent>
#include <QObject>

// Counts the events an object receives of one type.
class EventCounter : public QObject {
public:
    EventCounter(QObject* target, QEvent::Type type) : type_(type) { target->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == type_) ++count;
        return false;
    }

private:
    QEvent::Type type_;
};
