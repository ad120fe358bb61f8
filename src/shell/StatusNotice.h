// A one-line notice laid over a status bar. It stays while its window is minimised or hidden,
// so the user sees it on coming back, and goes away once the window has been on screen for
// kShowMs after the last Say.
#pragma once

#include <QLabel>

class QTimer;

class StatusNotice : public QLabel {
    Q_OBJECT
public:
    static constexpr int kShowMs = 10000;

    // Covers the whole of statusBar; watches statusBar's top-level window.
    explicit StatusNotice(QWidget* statusBar);

    void Say(const QString& text);
    // Hides the notice if it still says text (a notice made untrue by events).
    void Withdraw(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Starts the countdown when the window is on screen, stops it otherwise.
    void Follow();

    QTimer* timer_;
};
