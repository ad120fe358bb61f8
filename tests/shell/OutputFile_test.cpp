// The output file dialog and "打开文件夹": the dialog as the user meets it (offscreen), the
// ".wav" rule, the question before a recording is overwritten, the folder view.
#include "ShellFixture.h"

#include "platform/shell32.h"
#include "shell/FrmST.h"
#include "shell/ModFolderSetFileFocus.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace shelltest;

class OutputFileTest : public ShellTest {
protected:
    struct DialogSeen {
        bool shown = false;
        QStringList filters;
        QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
        bool modal = false;
        QString offered;
    };

    // Clicks "..." and, in the file dialog, types `name` and presses Enter (nullopt: cancels).
    DialogSeen Browse(const std::optional<std::string>& name) {
        DialogSeen seen;
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (d == nullptr) return;
            seen.shown = true;
            seen.filters = d->nameFilters();
            seen.mode = d->acceptMode();
            seen.modal = d->isModal();
            auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            seen.offered = edit ? edit->text() : QStringLiteral("?");
            if (!name || edit == nullptr) {
                d->reject();
                return;
            }
            edit->setText(QString::fromStdString(*name));
            QTest::keyClick(edit, Qt::Key_Return);
        });
        QTest::mouseClick(form_->cmdBrowse, Qt::LeftButton);
        return seen;
    }

    std::string Path(const std::string& name) const { return (home_ / name).string(); }
};

TEST_F(OutputFileTest, ChosenNamesFollowTheWavRule) {
    Form1& f = Open();
    struct Row {
        const char* typed;
        const char* result;
    };
    const Row rows[] = {
        {"take.WAV", "take.WAV"},           // the comparison ignores case
        {"take", "take.wav"},
        {"take.mp3", "take.mp3.wav"},
        {"新的 录音.wav", "新的 录音.wav"},  // a new name with blanks and Chinese
        {"wav", "wav.wav"},                 // shorter than four characters
        {"x.Wav", "x.Wav"},
        {"say \"hi\".wav", "say \"hi\".wav"},  // quotes are part of the name, not a list
        {"a\"b", "a\"b.wav"},
        {"\"quoted\"", "\"quoted\".wav"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.typed);
        const DialogSeen seen = Browse(Path(r.typed));
        ASSERT_TRUE(seen.shown);
        EXPECT_EQ(seen.filters, QStringList{"Wave ACM Encoder (*.wav)"});
        EXPECT_TRUE(seen.modal);
        EXPECT_EQ(seen.offered, "") << "the dialog starts with an empty name";
        EXPECT_EQ(f.txtFile->text().toStdString(), Path(r.result));
        EXPECT_FALSE(std::filesystem::exists(Path(r.result))) << "choosing a name created the file";
    }
    EXPECT_TRUE(messages_.empty());

    // Cancel changes nothing.
    const QString before = f.txtFile->text();
    ASSERT_TRUE(Browse(std::nullopt).shown);
    EXPECT_EQ(f.txtFile->text(), before);
}

TEST_F(OutputFileTest, AnExistingRecordingIsOnlyReplacedOnRequest) {
    Form1& f = Open();
    const std::string automatic = f.txtFile->text().toStdString();
    WriteText(Path("old.wav"), "RIFF....WAVE recorded before");
    WriteText(Path("empty.wav"), "");

    // "否" keeps the old text and the file.
    yesNoAnswer_ = IDNO;
    Browse(Path("old.wav"));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "文件已存在，要覆盖吗？");
    EXPECT_EQ(messages_[0].caption, "Mivalto");
    EXPECT_EQ(messages_[0].type & 0xF, MB_YESNO);
    EXPECT_EQ(f.txtFile->text().toStdString(), automatic);

    // The question is about the file the rule names: "old" means old.wav.
    Browse(Path("old"));
    EXPECT_EQ(messages_.size(), 2u);
    EXPECT_EQ(f.txtFile->text().toStdString(), automatic);

    // "是" takes it; the file is untouched until a recording starts.
    yesNoAnswer_ = IDYES;
    Browse(Path("old.wav"));
    EXPECT_EQ(messages_.size(), 3u);
    EXPECT_EQ(f.txtFile->text().toStdString(), Path("old.wav"));
    EXPECT_EQ(ReadAll(Path("old.wav")), "RIFF....WAVE recorded before");

    // An empty file (a prepared automatic one) is taken without a question.
    Browse(Path("empty.wav"));
    EXPECT_EQ(messages_.size(), 3u);
    EXPECT_EQ(f.txtFile->text().toStdString(), Path("empty.wav"));
}

TEST_F(OutputFileTest, OpenFolderShowsTheOutputFileSelected) {
    Form1& f = Open();
    // Before any recording: the prepared, empty automatic file.
    QTest::mouseClick(f.Command3, Qt::LeftButton);
    ASSERT_EQ(shell_->shownItems.size(), 1u);
    EXPECT_EQ(shell_->shownItems[0], std::vector<std::string>{FileUriFromPath(Auto(1))});
    EXPECT_TRUE(shell_->opened.empty());

    // A chosen name that does not exist yet: nothing happens, nothing is said.
    Browse(Path("new take.wav"));
    shell_->log.clear();
    QTest::mouseClick(f.Command3, Qt::LeftButton);
    EXPECT_TRUE(shell_->log.empty());
    EXPECT_TRUE(messages_.empty());

    // No file manager: the folder opens instead.
    f.SetOutputPath(Auto(1));
    shell_->fileManagerAnswers = false;
    QTest::mouseClick(f.Command3, Qt::LeftButton);
    EXPECT_EQ(shell_->opened, std::vector<std::string>{(home_ / "file").string()});
}

TEST_F(OutputFileTest, ShowFileInFolderTrimsBlanksAndNeedsTheFile) {
    Open();
    const std::string file = Path("a 'b' \"c\" 中文.wav");
    WriteText(file, "x");
    struct Row {
        std::string given;
        bool result;
        size_t shown;
    };
    const Row rows[] = {
        {file, true, 1},
        {"  " + file + "   ", true, 1},
        {Path("missing.wav"), false, 0},
        {"   ", false, 0},
        {"", false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("[" + r.given + "]");
        shell_->shownItems.clear();
        EXPECT_EQ(ShowFileInFolder(r.given), r.result);
        ASSERT_EQ(shell_->shownItems.size(), r.shown);
        if (r.shown) {
            EXPECT_EQ(shell_->shownItems[0], std::vector<std::string>{FileUriFromPath(file)});
        }
    }
    // Only the folder: false, though the folder was opened.
    shell_->fileManagerAnswers = false;
    EXPECT_FALSE(ShowFileInFolder(file));
    EXPECT_EQ(shell_->opened, std::vector<std::string>{home_.string()});
    EXPECT_TRUE(messages_.empty());
}

TEST_F(OutputFileTest, FolderThatNothingCanOpenIsSaid) {
    Form1& f = Open();
    const std::string file = Path("take.wav");
    WriteText(file, "x");
    struct Row {
        const char* name;
        bool fileManager, handler;
        FolderShown result;
    };
    const Row rows[] = {
        {"file manager", true, true, FolderShown::Selected},
        {"folder only", false, true, FolderShown::FolderOnly},
        {"nothing", false, false, FolderShown::Failed},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        shell_->fileManagerAnswers = r.fileManager;
        shell_->handlerOpens = r.handler;
        EXPECT_EQ(ShowFileInFolderAs(file), r.result);
        EXPECT_EQ(ShowFileInFolderAs(Path("missing.wav")), FolderShown::NoFile);
        EXPECT_EQ(ShowFileInFolderAs("   "), FolderShown::NoFile);

        // "打开文件夹" says only the last: a missing file has nothing to show.
        messages_.clear();
        f.SetOutputPath(file);
        QTest::mouseClick(f.Command3, Qt::LeftButton);
        f.SetOutputPath(Path("not yet.wav"));
        QTest::mouseClick(f.Command3, Qt::LeftButton);
        if (r.result != FolderShown::Failed) {
            EXPECT_TRUE(messages_.empty());
            continue;
        }
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].caption, "Mivalto");
        EXPECT_EQ(messages_[0].type, UINT(MB_OK | MB_ICONEXCLAMATION));
        EXPECT_NE(messages_[0].text.find("\"" + home_.string() + "\""), std::string::npos) << messages_[0].text;
    }

    // The listen-back window's "打开所在文件夹" goes the same way.
    messages_.clear();
    f.strLastFile = file;
    f.CmdST_Click();
    ASSERT_NE(f.Preview(), nullptr);
    QTest::mouseClick(f.Preview()->Command3, Qt::LeftButton);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].text.find("无法打开文件夹"), std::string::npos);
}
