/*
 * Shows one audio file being played and lets the user play, pause, stop and seek it by button,
 * position bar or key. The player object holds the real state. The handlers change it and then
 * call Refresh, which reads it back and rewrites the status, times, bar, buttons and timer
 * together. While the state is Playing a timer calls Refresh again, so progress and the end of the
 * file appear without user input. A drag of the bar sets a flag that keeps Refresh off the bar
 * until release, when the player is moved.
 */
#include "platform/qt/MediaPlayerWidget.h"

#include "platform/msacm.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// A position bar that moves to where it is clicked, as media players' bars do, instead of a
// page at a time. The press then goes on as a drag of the handle now under the pointer.
class SeekSlider : public QSlider {
public:
    using QSlider::QSlider;

protected:
    // A press on the handle itself skips the jump, so grabbing it slightly off centre does not
    // shift the value. Elsewhere the value is set first and the base class called after, because
    // it looks up what lies under the pointer and must find the handle there to begin a drag and
    // emit sliderPressed.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            QStyleOptionSlider opt;
            initStyleOption(&opt);
            const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
            if (!handle.contains(event->position().toPoint())) {
                const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
                const int span = groove.width() - handle.width();
                // Half the handle's width is taken off so that the handle's centre lands under the
                // pointer. With a groove 324 wide and a handle 14 wide, a click 162 into the
                // groove gives 155 of a span of 310, the middle of the range. Positions outside
                // the span give the minimum or maximum.
                const int x = event->position().toPoint().x() - groove.x() - handle.width() / 2;
                setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), x, span, opt.upsideDown));
            }
        }
        QSlider::mousePressEvent(event);
    }
};

// The children below the display sit at fixed coordinates (the bar at y 111, the buttons at 133),
// so a new display height means moving them by hand.
constexpr int kWidth = 336;
constexpr int kDisplayHeight = 108;

}  // namespace

MediaPlayerWidget::MediaPlayerWidget(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    player_.autoStart(true);

    auto* display = new QWidget(this);
    display->setGeometry(0, 0, kWidth, kDisplayHeight);
    // The style sheet's #display selector matches this name: it keeps the background to the
    // display itself, while the QLabel rule reaches the labels inside.
    display->setObjectName(QStringLiteral("display"));
    display->setAttribute(Qt::WA_StyledBackground);
    display->setStyleSheet(QStringLiteral("#display { background: #15191e; }"
                                          "QLabel { color: #d8dde3; }"));
    lblTitle = new QLabel(display);
    lblTitle->setGeometry(10, 10, kWidth - 20, 22);
    // The player's own font (its window's), not the label's: under the display's style sheet a
    // label starts with the desktop's font for labels.
    QFont title = font();
    title.setBold(true);
    title.setPixelSize(14);
    lblTitle->setFont(title);
    lblFormat = new QLabel(display);
    lblFormat->setGeometry(10, 34, kWidth - 20, 18);
    lblFormat->setStyleSheet(QStringLiteral("color: #9aa4ae;"));
    lblStatus = new QLabel(display);
    lblStatus->setGeometry(10, 56, kWidth - 20, 46);
    lblStatus->setWordWrap(true);
    lblStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    sldPosition = new SeekSlider(Qt::Horizontal, this);
    sldPosition->setGeometry(6, 111, kWidth - 12, 20);
    sldPosition->setFocusPolicy(Qt::NoFocus);
    // The bar counts milliseconds, while the player's positions are in seconds.
    sldPosition->setRange(0, 0);

    cmdPlay = new QToolButton(this);
    cmdPlay->setGeometry(6, 133, 30, 22);
    cmdPlay->setFocusPolicy(Qt::NoFocus);
    cmdStop = new QToolButton(this);
    cmdStop->setGeometry(40, 133, 30, 22);
    cmdStop->setFocusPolicy(Qt::NoFocus);
    cmdStop->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    cmdStop->setToolTip(Q("停止"));
    lblTime = new QLabel(this);
    lblTime->setGeometry(76, 133, kWidth - 82, 22);
    lblTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    refresh_ = new QTimer(this);
    refresh_->setInterval(kRefreshMs);

    connect(cmdPlay, &QToolButton::clicked, this, [this] { PlayPause(); });
    connect(cmdStop, &QToolButton::clicked, this, [this] { Stop(); });
    connect(sldPosition, &QSlider::sliderPressed, this, [this] { dragging_ = true; });
    connect(sldPosition, &QSlider::sliderMoved, this, [this](int ms) {
        lblTime->setText(TimeText(ms / 1000.0) + QStringLiteral(" / ") + TimeText(std::round(player_.duration())));
    });
    connect(sldPosition, &QSlider::sliderReleased, this, [this] {
        dragging_ = false;
        // The player is moved once, on release. The flag is cleared before this so that the
        // Refresh after it may set the bar again.
        player_.currentPosition(sldPosition->value() / 1000.0);
        Refresh();
    });
    connect(refresh_, &QTimer::timeout, this, [this] { Refresh(); });
    // Refresh touches the labels, bar, buttons and timer, so it can run only once all of them
    // exist.
    Refresh();
}

MediaPlayerWidget::~MediaPlayerWidget() = default;

void MediaPlayerWidget::URL(const std::string& url) {
    player_.URL(url);
    ShowMedia();
    Refresh();
}

void MediaPlayerWidget::ShowMedia() {
    const QString path = QString::fromStdString(player_.URL());
    // The text is cut to the label's present font and width, so both must be set beforehand.
    // Cutting in the middle keeps the file's extension visible, and the tooltip has the whole
    // path.
    lblTitle->setText(lblTitle->fontMetrics().elidedText(QFileInfo(path).fileName(), Qt::ElideMiddle, lblTitle->width()));
    lblTitle->setToolTip(path);
    if (player_.sampleRate() > 0)
        lblFormat->setText(lblFormat->fontMetrics().elidedText(FormatText(), Qt::ElideRight, lblFormat->width()));
    else
        lblFormat->clear();
}

void MediaPlayerWidget::PlayPause() {
    if (player_.playState() == MediaPlayer::PlayState::Playing)
        player_.pause();
    else
        player_.play();
    Refresh();
}

void MediaPlayerWidget::Stop() {
    player_.stop();
    Refresh();
}

void MediaPlayerWidget::Step(double seconds) {
    if (player_.playState() == MediaPlayer::PlayState::Undefined) return;
    // Stepping back from 2 seconds by more than that goes to 0. The upper end is not limited here.
    player_.currentPosition(std::max(0.0, player_.currentPosition() + seconds));
    Refresh();
}

// The bar and buttons take no focus, so these keys arrive here instead of moving the slider or
// pressing a button. Other keys go to the base class, which leaves them for the parent.
void MediaPlayerWidget::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space: PlayPause(); return;
    case Qt::Key_Left: Step(-kStepSeconds); return;
    case Qt::Key_Right: Step(kStepSeconds); return;
    default: QWidget::keyPressEvent(event);
    }
}

// Whole seconds, rounded down, with minutes that run past 59: 75.9 gives 1:15 and 3725 gives
// 62:05. Negative input gives 0:00.
QString MediaPlayerWidget::TimeText(double seconds) {
    const auto s = static_cast<long long>(std::floor(std::max(0.0, seconds)));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString MediaPlayerWidget::FormatText() const {
    // The names the format chooser uses, so the file reads as it was chosen.
    QString name = QString::fromStdString(AcmFamilyName(player_.formatTag()));
    if (name.isEmpty()) name = QString::fromStdString(player_.codecName());
    if (player_.formatTag() == WAVE_FORMAT_PCM && player_.bitsPerSample() > 0)
        name += QStringLiteral(" %1 Bit").arg(player_.bitsPerSample());
    const int ch = player_.channels();
    const QString channels = ch == 1 ? Q("单声道") : ch == 2 ? Q("立体声") : Q("%1 声道").arg(ch);
    // The three texts are filled in by one arg call, so a percent sign followed by a digit in a
    // name is not taken for a placeholder.
    return QStringLiteral("%1 · %2 · %3").arg(name, QString::fromStdString(AcmRateText(player_.sampleRate())), channels);
}

QString MediaPlayerWidget::ProblemText(MediaPlayer::Problem problem, const std::string& detail) {
    const QString why = QString::fromStdString(detail);
    // There is no default case, so a compiler that checks enum switches can report a problem added
    // without a text.
    switch (problem) {
    case MediaPlayer::Problem::None: return {};
    case MediaPlayer::Problem::NotFound: return Q("无法播放：找不到这个文件。");
    case MediaPlayer::Problem::NotAFile: return Q("无法播放：这不是一个文件。");
    case MediaPlayer::Problem::Unreadable: return Q("无法播放：不能读取这个文件（%1）。").arg(why);
    case MediaPlayer::Problem::EmptyFile: return Q("无法播放：文件是空的（0 字节）。");
    case MediaPlayer::Problem::NotAudio: return Q("无法播放：这不是 WAV 声音文件。");
    case MediaPlayer::Problem::Unsupported: return Q("无法播放：不支持这种声音格式（%1）。").arg(why);
    case MediaPlayer::Problem::NoDecoder: return Q("无法播放：缺少解码库 FFmpeg（%1）。").arg(why);
    case MediaPlayer::Problem::NoServer: return Q("无法播放：没有可用的声音服务器（PulseAudio 或 PipeWire）。");
    case MediaPlayer::Problem::ServerRefused: return Q("无法播放：声音服务器停止了播放（%1）。").arg(why);
    }
    return {};
}

void MediaPlayerWidget::Refresh() {
    using State = MediaPlayer::PlayState;
    const State state = player_.playState();
    const MediaPlayer::Problem problem = player_.problem();
    const bool open = player_.sampleRate() > 0;

    QString status;
    // A problem takes the place of the state's text, whatever the state is.
    if (problem != MediaPlayer::Problem::None) {
        status = ProblemText(problem, player_.problemDetail());
    } else {
        switch (state) {
        case State::Undefined: status = player_.URL().empty() ? Q("没有要播放的文件") : QString(); break;
        case State::Stopped: status = Q("已停止"); break;
        case State::Paused: status = Q("已暂停"); break;
        case State::Playing: status = Q("正在播放"); break;
        case State::MediaEnded: status = Q("播放完毕"); break;
        }
    }
    lblStatus->setText(status);
    // Problems stand out from the state; a style sheet is set only when it changes.
    const QString sheet = problem != MediaPlayer::Problem::None ? QStringLiteral("color: #ffb38a;") : QString();
    // An empty sheet gives the label back the display's own text colour.
    if (lblStatus->styleSheet() != sheet) lblStatus->setStyleSheet(sheet);

    const double duration = player_.duration();
    // At the end the position is the length, as the bar shows it.
    const double position = state == State::MediaEnded ? duration : std::min(player_.currentPosition(), duration);
    const QString durationText = TimeText(std::round(duration));
    // The length is rounded but the position is cut, so at the end the length's text serves for
    // both: 187.6 seconds would otherwise read 3:07 / 3:08.
    lblTime->setText((state == State::MediaEnded ? durationText : TimeText(position)) + QStringLiteral(" / ") + durationText);
    if (!dragging_) {
        const int range = static_cast<int>(std::lround(duration * 1000));
        // The range goes first, since setValue clips to the range in force.
        sldPosition->setRange(0, range);
        // In steps of what one pixel of the bar stands for: a move it cannot show costs no repaint.
        const int step = std::max(1, range / std::max(1, sldPosition->width()));
        // For 200 seconds on a bar 324 wide the step is 617 ms, so position 10 s becomes 16 steps,
        // 9872.
        sldPosition->setValue(static_cast<int>(std::lround(position * 1000 / step)) * step);
    }
    sldPosition->setEnabled(open);
    cmdStop->setEnabled(open);
    cmdPlay->setEnabled(open);
    const bool playing = state == State::Playing;
    // The null icon test makes the first call set an icon even if the flag already agrees with the
    // state.
    if (cmdPlay->icon().isNull() || playing != showsPause_) {
        cmdPlay->setIcon(style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
        cmdPlay->setToolTip(playing ? Q("暂停") : Q("播放"));
        showsPause_ = playing;
    }

    // Starting an active timer would restart its interval, so it is started only when idle. The
    // tick that finds playback over shows the final state and then stops the timer.
    if (playing && !refresh_->isActive())
        refresh_->start();
    else if (!playing)
        refresh_->stop();
}
