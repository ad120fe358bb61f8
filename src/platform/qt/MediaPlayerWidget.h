// The media player control as a window shows it: a dark display with the file's name, its
// format and what the player is doing (or why it cannot play), a position bar, play/pause and
// stop buttons and the time "0:03 / 0:12".
//
// Keys while it has the focus: space plays or pauses, left and right move 5 s. Its buttons
// and bar take no focus, so the keys always reach it. A click on the bar moves there; while
// the handle is dragged only the time follows, the player moves at the release.
//
// It reads the player's state after every command and, while playing, every kRefreshMs.
#pragma once

#include "platform/player/MediaPlayer.h"

#include <QWidget>

#include <string>

class QLabel;
class QSlider;
class QTimer;
class QToolButton;

class MediaPlayerWidget : public QWidget {
    Q_OBJECT
public:
    explicit MediaPlayerWidget(QWidget* parent = nullptr);
    ~MediaPlayerWidget() override;

    // Setting it plays the file at once (autoStart); "" stops and releases the file.
    void URL(const std::string& url);
    const std::string& URL() const { return player_.URL(); }
    MediaPlayer& Player() { return player_; }

    void PlayPause();
    void Stop();
    // Moves by `seconds` from the position shown (negative: back).
    void Step(double seconds);
    // Shows what the player says now.
    void Refresh();

    // "m:ss", whole seconds cut off (a position; the length is shown rounded); minutes without
    // limit.
    static QString TimeText(double seconds);
    // The open file's format as the display shows it: "IMA ADPCM · 22,050 Hz · 立体声".
    QString FormatText() const;
    // What the display says for a problem, with the detail the player gave.
    static QString ProblemText(MediaPlayer::Problem problem, const std::string& detail);

    QLabel* lblTitle = nullptr;   // the file's name
    QLabel* lblFormat = nullptr;  // codec, rate, channels
    QLabel* lblStatus = nullptr;  // playing, paused, ... or why it cannot play
    QSlider* sldPosition = nullptr;  // milliseconds
    QToolButton* cmdPlay = nullptr;
    QToolButton* cmdStop = nullptr;
    QLabel* lblTime = nullptr;

    static constexpr int kRefreshMs = 100;
    static constexpr double kStepSeconds = 5.0;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The file's name and format, which change only with the URL.
    void ShowMedia();

    MediaPlayer player_;
    QTimer* refresh_ = nullptr;
    bool dragging_ = false;
    bool showsPause_ = false;  // the play button shows the pause icon
};
