// What a screen reader learns of the windows, read through QAccessible as the AT-SPI bridge
// reads it: every control named by what it is, the meters and status panels with their values.
#include "ShellFixture.h"

#include "effects_dialog/TabStrip.h"
#include "effects_dialog/frmFXOpts.h"
#include "platform/qt/GdiSurfaceWidget.h"
#include "platform/qt/TextPanel.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <map>
#include <set>

using namespace shelltest;

// The main window's fixture under this file's own suite name.
class AccessibleTest : public shelltest::ShellTest {};

namespace {

QAccessibleInterface* Reader(QObject* o) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(o);
    EXPECT_NE(a, nullptr);
    return a;
}

// The name a screen reader says. Qt on Linux names a combo box by its text and gives the
// label it is labelled by as a relation, which is what readers say for it.
QString Name(QObject* o) {
    QAccessibleInterface* a = Reader(o);
    if (a->role() != QAccessible::ComboBox) return a->text(QAccessible::Name);
    const auto labels = a->relations(QAccessible::Label);
    if (labels.isEmpty()) return QString();
    QString name = labels.first().first->text(QAccessible::Name);
    if (name.endsWith(QLatin1Char(':'))) name.chop(1);
    return name;
}

// The controls of `window` a user acts on or reads: each has a name, and no two share one.
void ExpectDistinctNames(QWidget* window) {
    std::map<QString, QWidget*> seen;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->isWindow() || !w->isVisibleTo(window)) continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        if (!a) continue;
        static const std::set<QAccessible::Role> controls = {
            QAccessible::ComboBox,    QAccessible::Slider,   QAccessible::EditableText, QAccessible::PushButton,
            QAccessible::CheckBox,    QAccessible::Graphic,  QAccessible::ProgressBar,  QAccessible::StaticText};
        if (!controls.count(a->role()) || qobject_cast<QLabel*>(w)) continue;
        // The rate box's own field carries the box's name.
        if (w->parentWidget() && qobject_cast<QComboBox*>(w->parentWidget())) continue;
        const QString name = Name(w);
        SCOPED_TRACE(w->metaObject()->className());
        EXPECT_FALSE(name.isEmpty()) << "role " << int(a->role());
        const auto [it, fresh] = seen.emplace(name, w);
        EXPECT_TRUE(fresh) << "\"" << name.toStdString() << "\" names two controls";
    }
}

}  // namespace

TEST_F(AccessibleTest, ScreenReadersTellEveryControlApartAndReadTheDisplays) {
    sim_->AddDevice(MixerDevice("Card A"));
    Form1& f = Open();
    ChooseDevice(0);

    const struct Row {
        QWidget* control;
        const char* name;
        QAccessible::Role role;
    } rows[] = {
        {f.cboDev, "设备", QAccessible::ComboBox},
        {f.cboRecLine, "线路", QAccessible::ComboBox},
        {f.sldVol, "声音", QAccessible::Slider},
        {f.txtFile, "输出文件", QAccessible::EditableText},
        {f.cmdBrowse, "选择输出文件", QAccessible::PushButton},
        {f.Command3, "打开文件夹", QAccessible::PushButton},
        {f.txtWAVFmt, "WAV格式", QAccessible::EditableText},
        {f.cmdSelFmt, "选择WAV格式", QAccessible::PushButton},
        {f.cboSamplerate, "取样", QAccessible::ComboBox},
        {f.chkStereo, "立体声", QAccessible::CheckBox},
        {f.cmdDo, "开始录音", QAccessible::PushButton},
        {f.picFreq, "频谱", QAccessible::Graphic},
        {f.picAmpl, "波形", QAccessible::Graphic},
        {f.picVUL, "左声道", QAccessible::ProgressBar},
        {f.picVUR, "右声道", QAccessible::ProgressBar},
        {f.sbarPanel1, "文件大小", QAccessible::StaticText},
        {f.sbarPanel2, "时间", QAccessible::StaticText},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Name(r.control), QString::fromUtf8(r.name));
        // Named as well, for readers elsewhere that take a combo box's own name.
        if (r.role == QAccessible::ComboBox) {
            EXPECT_EQ(r.control->accessibleName(), QString::fromUtf8(r.name));
        }
        EXPECT_EQ(Reader(r.control)->role(), r.role);
    }
    ExpectDistinctNames(&f);

    // Values: the volume slider at the line's volume, the path in full.
    ASSERT_NE(Reader(f.sldVol)->valueInterface(), nullptr);
    EXPECT_EQ(Reader(f.sldVol)->valueInterface()->currentValue().toInt(), f.sldVol->value());
    EXPECT_EQ(Reader(f.txtFile)->text(QAccessible::Description), f.txtFile->text());
    EXPECT_EQ(Reader(f.sbarPanel2)->text(QAccessible::Value), "时间: 0:00");

    // While recording: the meters' levels in percent and the panels' texts as they change.
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
    ASSERT_TRUE(f.clsRecorder->IsRecording());
    std::vector<int16_t> frames(2560 * 2);
    for (size_t i = 0; i < frames.size(); i += 2) {
        frames[i] = 16384;       // left: half scale
        frames[i + 1] = -32768;  // right: full scale
    }
    sim_->Fill(frames);
    Spin();
    for (int i = 0; i < 3; ++i) f.tmrVis_Timer();
    QAccessibleValueInterface* left = Reader(f.picVUL)->valueInterface();
    QAccessibleValueInterface* right = Reader(f.picVUR)->valueInterface();
    ASSERT_TRUE(left && right);
    EXPECT_EQ(left->currentValue().toDouble(), 50.0);
    EXPECT_EQ(right->currentValue().toDouble(), 100.0);
    EXPECT_EQ(left->maximumValue().toDouble(), 100.0);
    EXPECT_EQ(Reader(f.picVUL)->text(QAccessible::Value), "50%");
    EXPECT_EQ(Reader(f.sbarPanel1)->text(QAccessible::Value), f.sbarPanel1->text());
    EXPECT_TRUE(f.sbarPanel1->text().startsWith("文件大小: ")) << f.sbarPanel1->text().toStdString();
    EXPECT_NE(f.sbarPanel1->text(), "文件大小: 0 Bytes");
    EXPECT_EQ(Name(f.sbarPanel1), "文件大小");
    QTest::mouseClick(f.cmdDo, Qt::LeftButton);
}

TEST_F(AccessibleTest, ScreenReadersNameTheEffectsSlidersByWhatTheySet) {
    Form1& f = Open();
    bool ran = false;
    QTimer::singleShot(0, &f, [&] {
        auto* d = qobject_cast<frmFXOpts*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        struct Closer {
            QWidget* d;
            ~Closer() { d->close(); }
        } closer{d};
        ran = true;
        const std::pair<QSlider*, const char*> rows[] = {
            {d->sldReverbLen, "长度 (毫秒)"}, {d->sldReverbAmp, "音效增强"}, {d->sldShDry, "Dry"},
            {d->sldShWet, "Wet"},             {d->sldShFb, "回放"},         {d->sldShSwpRate, "扫描速度"},
            {d->sldShSwpRange, "扫描范围"},   {d->sldShFreq, "频率"},       {d->sldAmplDB, "增强"},
        };
        for (const auto& [slider, name] : rows) {
            EXPECT_EQ(Name(slider), QString::fromUtf8(name));
            EXPECT_EQ(Reader(slider)->role(), QAccessible::Slider);
        }
        const char* bands[] = {"80 Hz", "191 Hz", "455 Hz", "1 kHz", "2 kHz", "6 kHz", "14 kHz"};
        ASSERT_EQ(d->sldEQ.size(), 7u);
        for (size_t i = 0; i < 7; ++i) {
            EXPECT_EQ(Name(d->sldEQ[i]), bands[i]);
            EXPECT_EQ(Reader(d->sldEQ[i])->valueInterface()->currentValue().toInt(), d->sldEQ[i]->value());
        }
        std::set<QString> switches;
        for (QCheckBox* box : d->chkFXOn) switches.insert(Name(box));
        EXPECT_EQ(switches.size(), 4u) << "the four \"启用\" boxes share a name";
        for (int tab = 0; tab < d->strip->Count(); ++tab) {
            d->strip->Select(tab);
            d->strip_Click();
            SCOPED_TRACE(tab);
            ExpectDistinctNames(d);
        }
    });
    f.cmdFXOpts_Click();
    EXPECT_TRUE(ran);
}
