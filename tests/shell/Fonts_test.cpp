// The windows keep their own fonts whatever the desktop's font: with the application font and
// the per-class fonts a platform theme sets (QApplication::setFont(f, "QLabel")), before the
// windows open and while they are open, every control shows the same font, and every text fits
// inside its control and clear of its neighbours.
#include "ShellFixture.h"

#include "effects_dialog/TabStrip.h"
#include "effects_dialog/frmFXOpts.h"
#include "platform/qt/TextPanel.h"
#include "shell/About.h"
#include "shell/FrmST.h"
#include "shell/WrapButton.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <map>

using namespace shelltest;

namespace {

// Widget classes a platform theme gives fonts of their own.
const char* const kThemedClasses[] = {"QLabel",    "QPushButton", "QAbstractButton", "QCheckBox", "QGroupBox",
                                      "QComboBox", "QLineEdit",   "QTabBar",         "QFrame",    "QWidget"};

// The desktop's font, as a theme sets it: the application font and, when asked, per-class
// fonts (bold buttons and frame titles, as some themes have).
void SetDesktopFont(int points, bool perClass) {
    QFont base(QStringLiteral("DejaVu Sans"), points);
    QApplication::setFont(base);
    if (!perClass) return;
    for (const char* c : kThemedClasses) {
        QFont f = base;
        const QByteArray name(c);
        if (name == "QPushButton" || name == "QGroupBox") f.setBold(true);
        if (name == "QLabel") f.setPointSize(points + 1);
        QApplication::setFont(f, c);
    }
}

class DesktopFont {
public:
    DesktopFont() : font_(QApplication::font()) {
        for (const char* c : kThemedClasses) classFonts_[c] = QApplication::font(c);
    }
    ~DesktopFont() {
        QApplication::setFont(font_);
        for (const auto& [c, f] : classFonts_) QApplication::setFont(f, c.c_str());
    }

private:
    QFont font_;
    std::map<std::string, QFont> classFonts_;
};

QString Plain(QString text) { return text.remove(QLatin1Char('&')); }

std::string Describe(const QWidget* w) {
    QString d = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty()) d += QLatin1Char(' ') + w->objectName();
    if (auto* l = qobject_cast<const QLabel*>(w)) d += QStringLiteral(" \"") + l->text() + QLatin1Char('"');
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) d += QStringLiteral(" \"") + b->text() + QLatin1Char('"');
    if (auto* g = qobject_cast<const QGroupBox*>(w)) d += QStringLiteral(" \"") + g->title() + QLatin1Char('"');
    return d.toStdString();
}

// Where the glyphs of a one-line text stand in `area` with `alignment`: the line's box placed
// as a label places it, and in it the ink from the baseline.
QRect InkRect(const QFontMetrics& fm, const QString& text, const QRect& area, Qt::Alignment alignment) {
    const QRect line =
        QStyle::alignedRect(Qt::LeftToRight, alignment, QSize(fm.horizontalAdvance(text), fm.height()), area);
    return fm.tightBoundingRect(text).translated(line.left(), line.top() + fm.ascent());
}

// The height of a text's glyphs: a face's line height (with its leading) may be taller than a
// field that still shows every glyph whole.
int InkHeight(const QFontMetrics& fm, const QString& text) { return fm.tightBoundingRect(text).height(); }

// Every visible text of `window` inside its control: a text (or a wrapped caption) that is
// wider or taller than the room its control gives it fails, and so does a label whose text
// runs into a control beside it.
void ExpectTextsFit(QWidget* window) {
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || w->isWindow()) continue;
        SCOPED_TRACE(Describe(w));
        const QFontMetrics fm(w->font());
        QStyle* style = w->style();
        if (auto* l = qobject_cast<QLabel*>(w)) {
            if (l->text().isEmpty() || !l->pixmap().isNull()) continue;
            const QRect area = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
            if (l->wordWrap()) {
                const QRect need = fm.boundingRect(area, int(l->alignment()) | Qt::TextWordWrap, l->text());
                EXPECT_LE(need.height(), area.height());
                continue;
            }
            EXPECT_LE(fm.horizontalAdvance(l->text()), area.width());
            EXPECT_LE(InkHeight(fm, l->text()), area.height());
            // Clear of the controls beside it. Labels of the same parent may share a line, and a
            // slider's box reaches past its groove into the scale labels under it.
            const QRect text = InkRect(fm, l->text(), area, l->alignment()).translated(l->pos());
            for (QObject* o : l->parentWidget()->children()) {
                auto* other = qobject_cast<QWidget*>(o);
                if (!other || other == l || other->isWindow() || !other->isVisibleTo(window) ||
                    qobject_cast<QLabel*>(other) || qobject_cast<QSlider*>(other))
                    continue;
                const QRect both = text & other->geometry();
                EXPECT_TRUE(both.isEmpty()) << "runs into " << Describe(other) << " at " << both.x() << ","
                                            << both.y() << " " << both.width() << "x" << both.height();
            }
        } else if (auto* b = qobject_cast<QPushButton*>(w)) {
            if (b->text().isEmpty()) continue;
            QStyleOptionButton option;
            option.initFrom(b);
            option.text = b->text();
            const QRect area = style->subElementRect(QStyle::SE_PushButtonContents, &option, b);
            if (qobject_cast<WrapButton*>(b)) {
                const QRect need = fm.boundingRect(area, Qt::AlignCenter | Qt::TextWordWrap, b->text());
                EXPECT_TRUE(area.contains(need)) << "needs " << need.width() << "x" << need.height();
                continue;
            }
            EXPECT_LE(fm.horizontalAdvance(Plain(b->text())), area.width());
            EXPECT_LE(InkHeight(fm, Plain(b->text())), area.height());
        } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
            QStyleOptionButton option;
            option.initFrom(c);
            option.text = c->text();
            const QRect area = style->subElementRect(QStyle::SE_CheckBoxContents, &option, c);
            EXPECT_LE(fm.horizontalAdvance(Plain(c->text())), area.width());
            EXPECT_LE(InkHeight(fm, c->text()), c->height());
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            // The title sits 7 px in, 2 px of padding on either side.
            EXPECT_LE(7 + 2 + fm.horizontalAdvance(g->title()) + 2, g->width());
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            const int frame = e->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, e) : 0;
            EXPECT_LE(InkHeight(fm, e->text()), e->height() - 2 * frame);
            // A field whose tooltip holds its whole text may show only a part of it.
            if (e->toolTip() != e->text()) {
                EXPECT_LE(fm.horizontalAdvance(e->text()), e->width() - 2 * frame - 4) << e->text().toStdString();
            }
        } else if (auto* p = qobject_cast<TextPanel*>(w)) {
            EXPECT_LE(3 + fm.horizontalAdvance(p->text()), p->contentsRect().width()) << p->text().toStdString();
            EXPECT_LE(InkHeight(fm, p->text()), p->contentsRect().height());
        } else if (auto* t = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < t->count(); ++i)
                EXPECT_LE(fm.horizontalAdvance(t->tabText(i)), t->tabRect(i).width()) << t->tabText(i).toStdString();
            EXPECT_LE(t->geometry().right(), t->parentWidget()->width() - 1);
        }
    }
}

// Renders `window` as the screen would show it (every control polished, its style sheet
// applied), kept in MIVALTO_SHOT_DIR when that is set.
void Grab(QWidget* window, const std::string& name) {
    const QPixmap shot = window->grab();
    if (const char* dir = std::getenv("MIVALTO_SHOT_DIR"); dir && *dir)
        shot.save(QString::fromUtf8(dir) + "/fonts-" + QString::fromStdString(name) + ".png");
}

// The font of every control of `window`, in the order the controls were made.
std::vector<QString> Fonts(QWidget* window) {
    std::vector<QString> r{window->font().toString()};
    for (QWidget* w : window->findChildren<QWidget*>())
        if (!w->isWindow()) r.push_back(QString::fromStdString(Describe(w)) + QStringLiteral(": ") + w->font().toString());
    return r;
}

struct Shown {
    std::vector<QString> main, effects, about, preview;
};

class FontsTest : public ShellTest {
protected:
    // Opens the main window, the effects dialog (each of its tabs), the about and the
    // listen-back windows; checks each one's texts and returns their fonts. `change` runs once
    // every window has been opened, before the checks.
    Shown OpenAndCheck(const std::function<void()>& change = {}, const std::string& shot = "own") {
        sim_->AddDevice(MixerDevice("Card A"));
        Form1& f = Open();
        ChooseDevice(0);
        f.Command1_Click();
        f.CmdST_Click();
        if (change) change();
        Spin(20);
        Shown s;
        {
            SCOPED_TRACE("main window");
            Grab(&f, shot + "-main");
            ExpectTextsFit(&f);
            s.main = Fonts(&f);
            EXPECT_EQ(QFontInfo(f.txtFile->font()).pixelSize(), 11);
            EXPECT_EQ(QFontInfo(f.cmdFXOpts->font()).pixelSize(), 12);
            EXPECT_EQ(QFontInfo(f.cmdDo->font()).pixelSize(), 14);
            // The fields show the whole of the path and the format on hover; the first format
            // fits in its field.
            EXPECT_EQ(f.txtFile->toolTip(), f.txtFile->text());
            EXPECT_EQ(f.txtWAVFmt->toolTip(), f.txtWAVFmt->text());
            EXPECT_LE(f.txtWAVFmt->fontMetrics().horizontalAdvance(f.txtWAVFmt->text()), f.txtWAVFmt->width() - 6);
            // The lists that open from the boxes show the boxes' font.
            for (QComboBox* box : {f.cboDev, f.cboRecLine, f.cboSamplerate}) {
                box->showPopup();
                Spin();
                EXPECT_EQ(QFontInfo(box->view()->font()).pixelSize(), 11);
                s.main.push_back(box->view()->font().toString());
                box->hidePopup();
            }
        }
        {
            SCOPED_TRACE("about");
            Grab(f.frmAbout, shot + "-about");
            ExpectTextsFit(f.frmAbout);
            s.about = Fonts(f.frmAbout);
            f.frmAbout->close();
        }
        {
            SCOPED_TRACE("listen-back");
            Grab(f.Preview(), shot + "-preview");
            ExpectTextsFit(f.Preview());
            s.preview = Fonts(f.Preview());
            f.Preview()->close();
        }
        bool ran = false;
        QTimer::singleShot(0, &f, [&] {
            auto* d = qobject_cast<frmFXOpts*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            struct Closer {
                QWidget* d;
                ~Closer() { d->close(); }
            } closer{d};
            ran = true;
            for (int tab = 0; tab < d->strip->Count(); ++tab) {
                SCOPED_TRACE("effects tab " + std::to_string(tab));
                d->strip->Select(tab);
                d->strip_Click();
                Spin();
                Grab(d, shot + "-effects-" + std::to_string(tab));
                ExpectTextsFit(d);
            }
            s.effects = Fonts(d);
        });
        f.cmdFXOpts_Click();
        EXPECT_TRUE(ran);
        Spin();
        form_.reset();
        return s;
    }
};

void ExpectSameFonts(const Shown& a, const Shown& b) {
    EXPECT_EQ(a.main, b.main);
    EXPECT_EQ(a.effects, b.effects);
    EXPECT_EQ(a.about, b.about);
    EXPECT_EQ(a.preview, b.preview);
}

}  // namespace

TEST_F(FontsTest, DesktopFontsChangeNoTextOfAnyWindow) {
    const DesktopFont restore;
    // A small desktop font first: what every control shows then is the program's own.
    SetDesktopFont(6, true);
    const Shown own = OpenAndCheck();
    ASSERT_FALSE(own.main.empty());
    struct Row {
        const char* name;
        int points;
        bool perClass;
        bool whileOpen;  // the desktop's font changes while the windows are open
    };
    const Row rows[] = {
        {"11 pt", 11, false, false},
        {"11 pt, per class", 11, true, false},
        {"14 pt, per class", 14, true, false},
        {"14 pt, per class, while open", 14, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetDesktopFont(r.whileOpen ? 6 : r.points, r.perClass);
        const Shown s = OpenAndCheck(
            [&] {
                if (r.whileOpen) SetDesktopFont(r.points, r.perClass);
            },
            std::to_string(r.points) + (r.perClass ? "pt-class" : "pt") + (r.whileOpen ? "-changed" : ""));
        ExpectSameFonts(own, s);
    }
}

// The qt6ct platform theme (how many desktops outside KDE and GNOME set Qt's fonts) with a
// 14 pt general font, in a program of its own: the theme is chosen when the application starts.
TEST_F(FontsTest, Qt6ctThemeFontChangesNoText) {
    if (qEnvironmentVariableIsSet("MIVALTO_FONTS_CHILD")) {
        ASSERT_EQ(QApplication::font().pointSize(), 14) << "the theme's font did not take";
        const Shown s = OpenAndCheck({}, "qt6ct");
        EXPECT_FALSE(s.main.empty());
        return;
    }
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platformthemes/libqt6ct.so")))
        GTEST_SKIP() << "qt6ct is not installed";
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    QDir(config.path()).mkpath(QStringLiteral("qt6ct"));
    {
        QFile conf(config.filePath(QStringLiteral("qt6ct/qt6ct.conf")));
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write("[Appearance]\nstyle=Fusion\n\n[Fonts]\n"
                   "general=\"DejaVu Sans,14,-1,5,50,0,0,0,0,0\"\n"
                   "fixed=\"DejaVu Sans Mono,14,-1,5,50,0,0,0,0,0\"\n");
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MIVALTO_FONTS_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("qt6ct"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=FontsTest.Qt6ctThemeFontChangesNoText")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray out = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}
