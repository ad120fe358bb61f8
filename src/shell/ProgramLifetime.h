// The program ends when its last window is closed. The main window counts while it is loaded,
// shown or hidden behind its tray icon; the other windows (about, preview, message boxes)
// while they are on screen. Qt alone would end the program when a dialog closes while the
// main window is in the tray, and would not when the hidden main window is closed.
#pragma once

#include <QObject>

class Form1;

class ProgramLifetime : public QObject {
    Q_OBJECT
public:
    // Takes over from Qt's rule (quit on the last visible window) for the life of this object.
    explicit ProgramLifetime(Form1& main);
    ~ProgramLifetime() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Quits when the main window is unloaded and no other window is on screen.
    void Check();

    Form1& main_;
    bool quitOnLastWindowClosed_;
};
