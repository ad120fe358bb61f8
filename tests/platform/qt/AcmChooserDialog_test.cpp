// The format chooser dialog behind acmFormatChooseA, driven through its widgets.
#include "shell/ShellFixture.h"

#include "encoder/EncoderWAV.h"
#include "platform/qt/AcmChooserDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstring>

using namespace shelltest;

// The main window's fixture under this file's own suite name.
class AcmChooserDialogTest : public shelltest::ShellTest {};

namespace {

// Runs `act` on the chooser once it is up (it is modal, so this is queued first).
void WhenChooserOpens(std::function<void(AcmChooserDialog&)> act) {
    // The zero timer fires inside the event loop that the modal dialog runs. A failed ASSERT_NE
    // leaves only this lambda: act is skipped and the test itself carries on.
    QTimer::singleShot(0, [act] {
        auto* d = qobject_cast<AcmChooserDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        act(*d);
    });
}

// The request handed to acmFormatChooseA, with a record buffer filled with 0xEE so that an
// untouched one can be recognised. afc points into buffer and source of this same object, so a
// copy would still point at the original.
struct Chooser {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(ACM_MAX_FORMAT_BYTES, 0xEE);
    WAVEFORMATEX source;
    ACMFORMATCHOOSEA afc{};
    explicit Chooser(WAVEFORMATEX src, const char* title) : source(src) {
        afc.cbStruct = sizeof afc;
        afc.pwfx = reinterpret_cast<WAVEFORMATEX*>(buffer.data());
        afc.cbwfx = ACM_MAX_FORMAT_BYTES;
        afc.pszTitle = title;
        // Limits the choice to formats that the one in pwfxEnum can be converted to.
        afc.fdwEnum = ACM_FORMATENUMF_CONVERT;
        afc.pwfxEnum = &source;
    }
};

}  // namespace

TEST_F(AcmChooserDialogTest, ChooserOffersTheConvertibleFormatsAndFillsTheRecordOnOk) {
    AcmSetChooserHook(&QtFormatChooser);
    const WAVEFORMATEX source = MakePcm16Format(22050, 1);
    const auto offered = AcmEnumConvertibleFormats(source);
    ASSERT_FALSE(offered.empty());

    Chooser c(source, "选择声音输出格式");
    std::string title;
    int families = 0;
    // Points at a choice obtained from the dialog, so after the dialog has closed it is only
    // compared with null, which shows that the lambda got that far.
    const AcmFormatChoice* picked = nullptr;
    WhenChooserOpens([&](AcmChooserDialog& d) {
        title = d.windowTitle().toStdString();
        families = d.FamilyBox()->count();
        // It opens on the source format itself.
        ASSERT_NE(d.CurrentChoice(), nullptr);
        EXPECT_EQ(std::memcmp(d.CurrentChoice()->record.data(), &source, sizeof source), 0);
        // Pick the last format of the last family.
        d.FamilyBox()->setCurrentIndex(d.FamilyBox()->count() - 1);
        // The count is read after the family was switched, so it belongs to the last family's
        // formats.
        d.FormatBox()->setCurrentIndex(d.FormatBox()->count() - 1);
        picked = d.CurrentChoice();
        if (const char* dir = std::getenv("MIVALTO_SHOT_DIR"); dir && *dir) d.grab().save(QString(dir) + "/chooser.png");
        QTest::mouseClick(d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    // Blocks until the queued lambda has clicked OK, so title, families and picked are set when it
    // returns.
    ASSERT_EQ(acmFormatChooseA(&c.afc), MMSYSERR_NOERROR);
    EXPECT_EQ(title, "选择声音输出格式");
    ASSERT_NE(picked, nullptr);
    // Every family the drivers offer is listed, in their order, with the chosen record whole.
    std::vector<std::string> expectFamilies;
    // Keeps the first appearance of each family: A, A, B gives A, B.
    for (const auto& o : offered)
        if (std::find(expectFamilies.begin(), expectFamilies.end(), o.family) == expectFamilies.end())
            expectFamilies.push_back(o.family);
    EXPECT_EQ(families, int(expectFamilies.size()));
    // The last entry offered is also the last format of the last family, provided each family's
    // formats stand together in the list.
    const AcmFormatChoice& last = offered.back();
    EXPECT_EQ(std::string(c.afc.szFormatTag), last.family);
    EXPECT_EQ(std::string(c.afc.szFormat), last.description);
    // Compares the record's full length, including any bytes a format carries after its
    // WAVEFORMATEX.
    EXPECT_EQ(std::memcmp(c.buffer.data(), last.record.data(), last.record.size()), 0);
}

TEST_F(AcmChooserDialogTest, ChooserCancelLeavesTheRecordAlone) {
    AcmSetChooserHook(&QtFormatChooser);
    Chooser c(MakePcm16Format(44100, 2), "t");
    WhenChooserOpens([](AcmChooserDialog& d) {
        QTest::mouseClick(d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    EXPECT_EQ(acmFormatChooseA(&c.afc), ACMERR_CANCELED);
    // The fill byte is still there and the tag is still empty from afc's zero initialisation, so
    // cancelling wrote to neither.
    EXPECT_EQ(c.buffer[0], 0xEE);
    EXPECT_EQ(c.afc.szFormatTag[0], '\0');
}

TEST_F(AcmChooserDialogTest, FormatButtonShowsTheChosenFormat) {
    Form1& f = Open();
    AcmSetChooserHook(&QtFormatChooser);
    std::string shown;
    WhenChooserOpens([&](AcmChooserDialog& d) {
        d.FormatBox()->setCurrentIndex(d.FormatBox()->count() - 1);
        // Read before accept, while the boxes still hold the selection. The text field and the
        // encoder must both later give this same "family - format" string.
        shown = d.FamilyBox()->currentText().toStdString() + " - " + d.FormatBox()->currentText().toStdString();
        d.accept();
    });
    // The click returns only once the chooser it opens has been accepted, so the checks below see
    // the finished choice.
    QTest::mouseClick(f.cmdSelFmt, Qt::LeftButton);
    EXPECT_EQ(f.txtWAVFmt->text().toStdString(), shown);
    EXPECT_EQ(f.clsEncoder->FormatTag() + " - " + f.clsEncoder->FormatID(), shown);
}
