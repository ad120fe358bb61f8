// The folder view and the help page through the real backend: a FileManager1 service of our
// own on the private session bus, the stand-in xdg-open behind QDesktopServices.
#include "Desktop.h"

#include "platform/kernel32.h"
#include "shell/About.h"
#include "shell/FrmST.h"
#include "shell/ModFolderSetFileFocus.h"
#include "support/Readers.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <fstream>

using namespace desktoptest;

namespace {

// A URI carries only unreserved characters, '/', ':' and percent escapes.
bool PlainUri(const QString& uri) {
    // Raw spaces, quotes, '#', '?' and Chinese characters all fall outside these ranges, so such a
    // name passes only when it arrives percent-escaped. A '%' is accepted whatever follows it; the
    // strict QUrl parse in the first test judges the escapes.
    for (QChar c : uri) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                        QStringLiteral("-._~/:%").contains(c);
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// The service is a separate process, and its log file is what the tests read back: each call adds
// one JSON line there, which Calls() parses again.
class FolderDesktopTest : public DesktopTest {
protected:
    // Starts the file manager service; its calls go to the log.
    // mode: "" answers, "--fail" answers an error, "--silent" never answers.
    void StartFileManager(const std::string& mode = "") {
        // A service already running must be stopped first, since the bus name has one owner and a
        // second service would exit without printing "ready".
        service_ = std::make_unique<testsupport::Child>();
        std::vector<std::string> argv{MIVALTO_FAKE_FILEMANAGER, "--log", log_};
        if (!mode.empty()) argv.push_back(mode);
        ASSERT_TRUE(service_->Start(argv, true));
        // The service prints this line only after it owns the name, so no test can call it too
        // early.
        ASSERT_EQ(testsupport::ReadLine(service_->StdoutFd(), 10000), std::optional<std::string>("ready"));
        ASSERT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.FileManager1")));
    }

    std::vector<QJsonObject> Calls() const {
        std::vector<QJsonObject> calls;
        QFile f(QString::fromStdString(log_));
        // The service creates the log at its first call, so no file means no calls.
        if (!f.open(QIODevice::ReadOnly)) return calls;
        // Each record ends in a newline, so two records split into three pieces, the last one
        // empty.
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty()) calls.push_back(QJsonDocument::fromJson(line).object());
        return calls;
    }

    // The name may contain a subfolder, which is created first. The stream is a temporary, closed
    // at the end of its statement, so the file is complete when the path is returned.
    std::string Make(const std::string& name) const {
        const std::string path = folder_ / name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "RIFF";
        return path;
    }

    // Stopping the service frees the bus name, so the next test starts without a file manager.
    void TearDown() override {
        if (service_) service_->Stop();
        DesktopTest::TearDown();
    }

    // Must stay declared before log_, whose initializer uses it.
    testsupport::TempDir folder_;
    std::string log_ = folder_ / "filemanager.log";
    std::unique_ptr<testsupport::Child> service_;
};

TEST_F(FolderDesktopTest, FileManagerReceivesExactlyTheFileUri) {
    StartFileManager();
    const std::string names[] = {
        "take.wav",
        "with spaces.wav",
        "it's \"quoted\".wav",
        "录音 12.wav",
        "文件 夹/100% #1?.wav",
    };
    // The log grows through the loop, so the count runs from 1 to 5 and the last record belongs to
    // the current name.
    size_t expected = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = Make(name);
        EXPECT_TRUE(ShowFileInFolder(path));
        const auto calls = Calls();
        ASSERT_EQ(calls.size(), ++expected);
        const QJsonObject& call = calls.back();
        EXPECT_EQ(call["method"].toString(), "ShowItems");
        EXPECT_EQ(call["startupId"].toString(), "");
        const QJsonArray uris = call["uris"].toArray();
        ASSERT_EQ(uris.size(), 1);
        const QString uri = uris[0].toString();
        EXPECT_TRUE(PlainUri(uri)) << uri.toStdString();
        // Strict parsing rejects a bad escape instead of mending it. "100% #1?.wav" has to travel
        // as "100%25%20%231%3F.wav" to decode to the same path below.
        const QUrl url(uri, QUrl::StrictMode);
        ASSERT_TRUE(url.isValid()) << uri.toStdString();
        EXPECT_EQ(url.scheme(), "file");
        EXPECT_EQ(url.toLocalFile().toStdString(), path);
    }
    // A missing file goes nowhere.
    EXPECT_FALSE(ShowFileInFolder(folder_ / "missing.wav"));
    EXPECT_EQ(Calls().size(), expected);
    EXPECT_TRUE(XdgOpenCalls().empty());
}

TEST_F(FolderDesktopTest, WithoutAFileManagerTheFolderOpensWithThePathAsOneArgument) {
    const std::string path = Make("文件 夹/it's a \"take\".wav");
    const std::string dir = std::filesystem::path(path).parent_path();

    // No service on the bus, then one that cannot show the items, then one that never answers:
    // the wait ends at its time-out, the event loop running all along (the timer, the capture).
    for (const std::string mode : {"none", "--fail", "--silent"}) {
        SCOPED_TRACE(mode);
        if (mode != "none") {
            if (service_) service_->Stop();
            std::filesystem::remove(log_);
            StartFileManager(mode);
        }
        std::filesystem::remove(Desktop().xdgOpenLog);
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(100);
        EXPECT_FALSE(ShowFileInFolder(path));
        ticker.stop();
        if (mode == "--silent") {
            EXPECT_GT(ticks, 20) << "the wait held the event loop";
        }
        std::vector<QStringList> calls;
        ASSERT_TRUE(SpinUntil([&] { return !(calls = XdgOpenCalls()).empty(); })) << "the folder was not opened";
        Spin(100);
        calls = XdgOpenCalls();
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_EQ(calls[0].size(), 1) << calls[0].join(" | ").toStdString();
        EXPECT_EQ(QUrl(calls[0][0]).toLocalFile().toStdString(), dir);
        if (mode != "none") {
            EXPECT_EQ(Calls().size(), 1u);
        }
    }
}

TEST_F(FolderDesktopTest, HelpPageOpensWithTheDesktopsHandler) {
    Form1& f = Open();
    QTest::mouseClick(f.Command1, Qt::LeftButton);
    ASSERT_TRUE(f.frmAbout);
    QTest::mouseClick(f.frmAbout->Command2, Qt::LeftButton);
    std::vector<QStringList> calls;
    // xdg-open runs as its own process, so its record may come after the click has returned.
    ASSERT_TRUE(SpinUntil([&] { return !(calls = XdgOpenCalls()).empty(); }));
    ASSERT_EQ(calls[0].size(), 1);
    EXPECT_EQ(QUrl(calls[0][0]).toLocalFile().toStdString(), DataDirectory() + "/bangzhu.htm");
    f.frmAbout->close();
}

// The listen-back window's "打开所在文件夹" shows the last recording in the file manager and
// closes the window.
TEST_F(FolderDesktopTest, ListenBackShowsTheLastRecordingInTheFileManager) {
    StartFileManager();
    const std::string path = Make("录音 3.wav");
    Form1& f = Open();
    // Stands in for a real recording and is set before the window opens.
    f.strLastFile = path;
    QTest::mouseClick(f.CmdST, Qt::LeftButton);
    // The QPointer turns null when the window is deleted, so the last check waits for its
    // destruction, not merely for it to be hidden.
    QPointer<FrmST> preview = f.Preview();
    ASSERT_TRUE(preview);
    QTest::mouseClick(preview->Command3, Qt::LeftButton);
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["method"].toString(), "ShowItems");
    const QJsonArray uris = calls[0]["uris"].toArray();
    ASSERT_EQ(uris.size(), 1);
    EXPECT_EQ(QUrl(uris[0].toString()).toLocalFile().toStdString(), path);
    EXPECT_TRUE(SpinUntil([&] { return !preview; })) << "the listen-back window stayed open";
}

// No file manager on the bus and no opener on PATH (Qt finds none when the first folder or page
// is to be opened): the buttons say so instead of doing nothing.
TEST_F(FolderDesktopTest, NothingToOpenTheFolderOrThePageWithIsSaid) {
    const char* path = std::getenv("PATH");
    const std::string kept = path ? path : "";
    const testsupport::TempDir empty;
    setenv("PATH", empty.path().c_str(), 1);
    Form1& f = Open();
    QTest::mouseClick(f.Command3, Qt::LeftButton);
    f.Command1_Click();
    ASSERT_TRUE(f.frmAbout);
    QTest::mouseClick(f.frmAbout->Command2, Qt::LeftButton);
    setenv("PATH", kept.c_str(), 1);
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_NE(messages_[0].text.find("无法打开文件夹"), std::string::npos) << messages_[0].text;
    EXPECT_NE(messages_[1].text.find("无法打开帮助页面"), std::string::npos) << messages_[1].text;
    EXPECT_TRUE(XdgOpenCalls().empty());
    f.frmAbout->close();
}

// xdg-open is there but no program is set for folders or pages: it starts, then gives up
// (status 3). Each button says so when it does.
TEST_F(FolderDesktopTest, AnOpenerThatFindsNoProgramIsSaid) {
    setenv("MIVALTO_XDG_OPEN_STATUS", "3", 1);
    Form1& f = Open();
    QTest::mouseClick(f.Command3, Qt::LeftButton);
    EXPECT_TRUE(SpinUntil([&] { return messages_.size() >= 1; })) << "the folder's refusal was not said";
    f.Command1_Click();
    ASSERT_TRUE(f.frmAbout);
    QTest::mouseClick(f.frmAbout->Command2, Qt::LeftButton);
    EXPECT_TRUE(SpinUntil([&] { return messages_.size() >= 2; })) << "the page's refusal was not said";
    unsetenv("MIVALTO_XDG_OPEN_STATUS");
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_NE(messages_[0].text.find("无法打开文件夹"), std::string::npos) << messages_[0].text;
    EXPECT_NE(messages_[1].text.find("无法打开帮助页面"), std::string::npos) << messages_[1].text;
    EXPECT_EQ(XdgOpenCalls().size(), 2u) << "each opener was started";
    f.frmAbout->close();
}
