/*
 * Lets the user pick an audio format in a modal dialog, first the family, then a format within it,
 * and passes the pick to AcmFillChoice. The constructor fetches the formats once into choices_,
 * and byFamily_ groups their indices by family. Combo box rows are positions in byFamily_ and its
 * lists, so both must keep the same order. A change of family refills the formats, which in turn
 * updates the rate label and the Ok button.
 */
#include "platform/qt/AcmChooserDialog.h"

#include "platform/qt/QtWindowMap.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

namespace {

// The caller's format counts only when it asks for conversions and supplies one; otherwise the
// list is built for 16-bit PCM at 44100 Hz with 2 channels.
WAVEFORMATEX SourceOf(const ACMFORMATCHOOSEA& afc) {
    if ((afc.fdwEnum & ACM_FORMATENUMF_CONVERT) && afc.pwfxEnum != nullptr) return *afc.pwfxEnum;
    return MakePcm16Format(44100, 2);
}

// Compares only the fixed WAVEFORMATEX part; format bytes after it are ignored. The size check
// keeps memcmp inside a shorter record.
bool SameRecord(const AcmFormatChoice& choice, const WAVEFORMATEX& wfx) {
    return choice.record.size() >= sizeof(WAVEFORMATEX) &&
           std::memcmp(choice.record.data(), &wfx, sizeof(WAVEFORMATEX)) == 0;
}

}  // namespace

AcmChooserDialog::AcmChooserDialog(const ACMFORMATCHOOSEA& afc, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AcmChooserDialog"));
    setWindowTitle(afc.pszTitle ? QString::fromUtf8(afc.pszTitle) : QStringLiteral("声音选定"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    const WAVEFORMATEX source = SourceOf(afc);
    choices_ = AcmEnumConvertibleFormats(source);

    family_ = new QComboBox(this);
    family_->setObjectName(QStringLiteral("family"));
    format_ = new QComboBox(this);
    format_->setObjectName(QStringLiteral("format"));
    format_->setMinimumContentsLength(32);
    rate_ = new QLabel(this);

    // Families in the order the drivers list them.
    for (std::size_t i = 0; i < choices_.size(); ++i) {
        const QString name = QString::fromStdString(choices_[i].family);
        // Row f and byFamily_[f] are added together, so they stay in step: families A, B, A give
        // rows A and B with the lists {0, 2} and {1}.
        int f = family_->findText(name, Qt::MatchExactly);
        if (f < 0) {
            family_->addItem(name);
            byFamily_.emplace_back();
            f = family_->count() - 1;
        }
        byFamily_[std::size_t(f)].push_back(i);
    }

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("格式(&F):"), family_);
    form->addRow(QStringLiteral("属性(&A):"), format_);
    form->addRow(QString(), rate_);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons_->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons_->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons_);

    // Connected after the families are added, because the first item added to an empty combo box
    // becomes current and would already trigger FillFormats.
    connect(family_, &QComboBox::currentIndexChanged, this, [this](int f) { FillFormats(f); });
    connect(format_, &QComboBox::currentIndexChanged, this, [this](int) {
        const AcmFormatChoice* c = CurrentChoice();
        // Adding 512 rounds to the nearest KB: 11025 bytes per second show as 11, where plain
        // division gives 10.
        rate_->setText(c ? QStringLiteral("%1 KB/s").arg((c->format().nAvgBytesPerSec + 512) / 1024)
                         : QString());
        buttons_->button(QDialogButtonBox::Ok)->setEnabled(c != nullptr);
    });
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Start at the source format itself when it is offered, else at the first entry.
    int startFamily = 0;
    int startFormat = 0;
    for (std::size_t f = 0; f < byFamily_.size(); ++f)
        for (std::size_t k = 0; k < byFamily_[f].size(); ++k)
            if (SameRecord(choices_[byFamily_[f][k]], source)) {
                startFamily = int(f);
                startFormat = int(k);
            }
    // Only family_ is silenced, so FillFormats runs exactly once, by the call below, whether or
    // not the index changes. format_ still signals and sets the rate label.
    const QSignalBlocker block(family_);
    family_->setCurrentIndex(byFamily_.empty() ? -1 : startFamily);
    FillFormats(family_->currentIndex());
    if (format_->count() > startFormat) format_->setCurrentIndex(startFormat);
    // With no formats at all the index stays at -1 and no signal comes, so Ok is set here too.
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(CurrentChoice() != nullptr);
}

// Clearing drops the index to -1, so an invalid family leaves the format list empty and
// CurrentChoice returns null.
void AcmChooserDialog::FillFormats(int familyIndex) {
    format_->clear();
    if (familyIndex < 0 || std::size_t(familyIndex) >= byFamily_.size()) return;
    for (std::size_t i : byFamily_[std::size_t(familyIndex)])
        format_->addItem(QString::fromStdString(choices_[i].description));
    format_->setCurrentIndex(format_->count() > 0 ? 0 : -1);
}

// Maps the two rows back to choices_: with the lists {0, 2} and {1}, family row 0 and format row 1
// give choices_[2]. The pointer refers to the dialog's own data and must not outlive it.
const AcmFormatChoice* AcmChooserDialog::CurrentChoice() const {
    const int f = family_->currentIndex();
    const int k = format_->currentIndex();
    if (f < 0 || k < 0 || std::size_t(f) >= byFamily_.size()) return nullptr;
    const auto& list = byFamily_[std::size_t(f)];
    return std::size_t(k) < list.size() ? &choices_[list[std::size_t(k)]] : nullptr;
}

MMRESULT QtFormatChooser(ACMFORMATCHOOSEA& afc) {
    AcmChooserDialog dialog(afc, QtWidgetForWindow(afc.hwndOwner));
    if (dialog.exec() != QDialog::Accepted) return ACMERR_CANCELED;
    const AcmFormatChoice* choice = dialog.CurrentChoice();
    // Accepting without a valid selection counts as a cancel, so afc is not filled.
    if (choice == nullptr) return ACMERR_CANCELED;
    return AcmFillChoice(afc, *choice);
}
