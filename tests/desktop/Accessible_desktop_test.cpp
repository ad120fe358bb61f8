// What a screen reader reads of the main window over AT-SPI (at-spi2-core's bus on the test's
// session bus, read with pyatspi), as Orca would: names, labels and values.
#include "Desktop.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

using namespace desktoptest;
using namespace shelltest;

namespace {

constexpr char kLauncher[] = "/usr/libexec/at-spi-bus-launcher";
constexpr char kPython[] = "/usr/bin/python3";

class AtSpiDesktopTest : public DesktopTest {
protected:
    void SetUp() override {
        // Qt's bridge is on from the start, whatever the desktop's accessibility setting.
        setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
        DesktopTest::SetUp();
        if (!std::filesystem::exists(kLauncher)) GTEST_SKIP() << kLauncher << " is missing (at-spi2-core)";
        StartTool({kLauncher, "--launch-immediately"});
    }

    // The accessibles of this program as the reader script prints them.
    std::vector<QJsonObject> ReadTree() {
        QProcess script;
        script.start(QString::fromLatin1(kPython),
                     {QStringLiteral(MIVALTO_TEST_HELPERS "/atspi_tree.py"), QCoreApplication::applicationName(),
                      QStringLiteral("15")});
        // The program answers the reader's calls: its event loop runs meanwhile.
        EXPECT_TRUE(SpinUntil([&] { return script.state() == QProcess::NotRunning; }, 60000));
        if (script.state() != QProcess::NotRunning) script.kill();
        script.waitForFinished(1000);
        EXPECT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
        std::vector<QJsonObject> tree;
        for (const QByteArray& line : script.readAllStandardOutput().split('\n'))
            if (!line.isEmpty()) tree.push_back(QJsonDocument::fromJson(line).object());
        return tree;
    }
};

}  // namespace

TEST_F(AtSpiDesktopTest, ReaderHearsEachControlByItsNameAndTheMetersValues) {
    sim_->AddDevice(MixerDevice("Card A"));
    Form1& f = Open();
    ChooseDevice(0);
    ASSERT_TRUE(SpinUntil([&] { return f.windowHandle() && f.windowHandle()->isExposed(); }));
    const std::vector<QJsonObject> tree = ReadTree();
    ASSERT_FALSE(tree.empty());

    // What a reader says for a control: its name, or for a list the label it is labelled by.
    const auto said = [&](const QString& role, const QString& name) {
        for (const QJsonObject& a : tree) {
            if (a["role"].toString() != role) continue;
            if (a["name"].toString() == name) return true;
            for (const auto& l : a["labelledBy"].toArray())
                if (l.toString() == name + QLatin1Char(':')) return true;
        }
        return false;
    };
    const struct {
        const char* role;
        const char* name;
    } rows[] = {
        {"combo box", "设备"},          {"combo box", "线路"},          {"slider", "声音"},
        {"combo box", "取样"},          {"push button", "选择输出文件"}, {"push button", "选择WAV格式"},
        {"progress bar", "左声道"},     {"progress bar", "右声道"},     {"label", "文件大小"},
        {"label", "时间"},
    };
    for (const auto& r : rows)
        EXPECT_TRUE(said(QString::fromUtf8(r.role), QString::fromUtf8(r.name))) << r.role << " " << r.name;

    // No two buttons are "...", and the meters and the volume carry values.
    int dots = 0;
    for (const QJsonObject& a : tree) {
        if (a["role"].toString() == "push button" && a["name"].toString() == "...") ++dots;
        const QString name = a["name"].toString();
        if (name == "左声道" && a["role"].toString() == "progress bar") {
            EXPECT_TRUE(a["value"].isDouble());
        } else if (name == "声音") {
            EXPECT_EQ(a["value"].toDouble(), f.sldVol->value());
        } else if (name == "文件大小") {
            EXPECT_EQ(a["description"].toString(), f.sbarPanel1->text());
        }
    }
    EXPECT_EQ(dots, 0);
}
