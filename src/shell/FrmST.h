// FrmST: the listen-back window "Mivalto--试听". The player LST plays the last recording;
// below it "不满意，删除！" moves that file to the trash, "关闭" closes, "打开所在文件夹" shows
// the file selected in the file manager and closes.
//
// A small tool window of its own (no owner): it stays open when the main window is hidden or
// closed, counts as one of the program's windows (the program ends with the last of them),
// and is destroyed when closed, ending playback. Its contents keep their fixed positions
// when it is resized.
//
// The buttons act on the file the window was opened with, the one it shows, even when a later
// recording has become the last one since.
#pragma once

#include <QWidget>

#include <functional>
#include <string>

class MediaPlayerWidget;
class QPushButton;

class FrmST : public QWidget {
    Q_OBJECT
public:
    explicit FrmST(QWidget* parent = nullptr);
    ~FrmST() override;

    // Shows the window (centred the first time, brought to the front when open already) and
    // plays `file` from its start; an empty name leaves the player empty.
    void Open(const std::string& file);
    const std::string& File() const { return file_; }

    // Event: show `path` selected in the file manager. Set by the owner; "打开所在文件夹"
    // raises it before the window closes.
    std::function<void(const std::string& path)> ShowInFolder;

    void Command1_Click();  // delete the file, close
    void Command2_Click();  // close
    void Command3_Click();  // show in the folder, close

    // Moves the file to the desktop's trash (freedesktop trash), so a mistaken click can be
    // undone; deletes it only where no trash can take it. A file that a window is recording
    // into is left alone. True when the file is gone from its folder.
    static bool MoveToTrash(const std::string& path);

    MediaPlayerWidget* LST = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;
    QPushButton* Command3 = nullptr;

    static constexpr const char* kCaption = "Mivalto--试听";

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::string file_;
};
